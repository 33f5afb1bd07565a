#include "runtime/sleep.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>

namespace zelto::runtime {

namespace asio = boost::asio;

namespace {

// The waiting handler and the alarm that completes it; whichever comes first of the alarm
// and a cancellation completes it, once.
template <class Handler> struct Sleeper : std::enable_shared_from_this<Sleeper<Handler>> {
    explicit Sleeper(Handler h)
        : handler(std::move(h)) {}

    void complete(boost::system::error_code ec) {
        if (!handler) return;
        Handler h = std::move(*handler);
        handler.reset();
        asio::get_associated_cancellation_slot(h).clear();
        auto executor = asio::get_associated_executor(h);
        // Never resume the sleeper, nor drop the alarm, from inside whoever fired the alarm
        // or cancelled it. Dropping the alarm later also releases this state, which the
        // alarm's callback holds.
        asio::post(executor, [h = std::move(h), ec, alarm = std::move(alarm)]() mutable {
            alarm.reset();
            std::move(h)(ec);
        });
    }

    std::optional<Handler> handler;
    std::unique_ptr<Clock::Alarm> alarm;
};

} // namespace

asio::awaitable<void> sleep_for(std::shared_ptr<Clock> clock,
                                std::chrono::steady_clock::duration delay) {
    return asio::async_initiate<const asio::use_awaitable_t<>, void(boost::system::error_code)>(
        [clock, delay](auto handler) {
            using State = Sleeper<decltype(handler)>;
            auto slot = asio::get_associated_cancellation_slot(handler);
            auto state = std::make_shared<State>(std::move(handler));
            // The alarm's callback holds the state, and the state the alarm, until complete()
            // hands the alarm over to be dropped.
            state->alarm = clock->make_alarm([state] { state->complete({}); });
            if (slot.is_connected()) {
                std::weak_ptr<State> weak = state;
                slot.assign([weak](asio::cancellation_type) {
                    if (auto sleeping = weak.lock())
                        sleeping->complete(asio::error::operation_aborted);
                });
            }
            state->alarm->set(clock->now() + delay);
        },
        asio::use_awaitable);
}

} // namespace zelto::runtime
