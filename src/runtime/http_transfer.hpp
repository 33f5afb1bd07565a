#pragma once

// One request of the HTTP client: its curl easy handle, what has arrived of the answer, the
// watchdog of its time limits, and the coroutine waiting for more. Private to the runtime.

#include "runtime/http_client.hpp"
#include "runtime/http_deadline.hpp"
#include "runtime/line_splitter.hpp"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <curl/curl.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zelto::runtime::detail {

using boost::system::error_code;
using WaitHandler = asio::any_completion_handler<void(error_code)>;

[[noreturn]] void throw_aborted();

// The URL for the log: no credentials, no query (either may carry keys).
std::string loggable_url(std::string_view url);

enum class State { Running, Done, Failed, Aborted };

class Transfer : public std::enable_shared_from_this<Transfer> {
public:
    Transfer(HttpClient::Impl* owner, HttpRequest request);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Sets up the easy handle for `request`; throws HttpError for a request that cannot be
    // sent. The watchdog starts with start_watchdog() once the handle is in the multi.
    void prepare();
    void start_watchdog();

    // Completes when something changed: data, the head, the end, a failure.
    template <typename Token> auto async_wait_change(Token&& token) {
        return asio::async_initiate<Token, void(error_code)>(
            [this](auto handler) {
                waiter_.emplace(std::move(handler));
                // The slot of the type-erased handler: wrapping takes over the original one.
                auto slot = asio::get_associated_cancellation_slot(*waiter_);
                if (slot.is_connected()) {
                    slot.assign([weak = weak_from_this()](asio::cancellation_type) {
                        if (auto self = weak.lock()) self->cancel();
                    });
                }
                if (state != State::Running) wake(error_code());
            },
            token);
    }

    // Resumes the waiting coroutine, always through the executor: this may run inside a
    // curl callback, where the coroutine must not run (it could call curl).
    void wake(error_code ec);
    void cancel();
    void abort();
    void fail(HttpError error);
    void complete(CURLcode result);
    void detach_from_client();
    // Lets curl deliver what it held back while the consumer was not reading.
    void resume();

    void throw_if_aborted() const {
        if (state == State::Aborted) throw_aborted();
    }
    std::string_view unread() const { return std::string_view(body).substr(body_pos); }
    // `left` bytes of unread() remain unread.
    void consumed(std::size_t left);

    CURL* easy_handle() const { return easy_; }

    State state = State::Running;
    std::optional<HttpError> error;
    ResponseHead head;
    std::string body; // received, not yet consumed from body_pos on
    std::size_t body_pos = 0;
    bool unlimited = false; // the consumer wants everything at once: never pause
    // While unlimited: how many more body bytes may arrive before the body is too large.
    std::size_t body_budget = 0;
    const std::size_t max_body_bytes;
    LineSplitter splitter;
    bool splitter_finished = false;

private:
    static size_t on_header(char* data, size_t size, size_t count, void* self);
    static size_t on_body(char* data, size_t size, size_t count, void* self);
    static int on_prereq(void* self, char*, char*, int, int);
    static curl_socket_t on_open_socket(void* self, curlsocktype, curl_sockaddr* address);

    // Arms the watchdog for the time the deadline names; never fails the transfer itself,
    // since it may run inside a curl callback.
    void rearm_watchdog();
    void on_watchdog();
    Clock::TimePoint now() const;

    HttpClient::Impl* client_; // null once the client has gone
    asio::any_io_executor executor_;
    HttpRequest request_; // owns the body curl sends from
    CURL* easy_ = nullptr;
    curl_slist* header_list_ = nullptr;
    char errbuf_[CURL_ERROR_SIZE] = {};
    bool in_multi_ = false;
    bool paused_ = false; // curl holds back data until resume()
    std::shared_ptr<Clock> clock_;
    HttpDeadline deadline_;
    std::unique_ptr<Clock::Alarm> watchdog_;
    std::optional<WaitHandler> waiter_;
    bool cancelling_ = false;
    bool over_budget_ = false; // on_body refused bytes past body_budget

    friend class HttpClient::Impl;
};

} // namespace zelto::runtime::detail
