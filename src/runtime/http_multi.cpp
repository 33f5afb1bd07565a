#include "runtime/http_multi.hpp"

#include "runtime/http_transfer.hpp"

#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace zelto::runtime {

using boost::system::error_code;
using detail::Transfer;
using detail::Watch;

namespace detail {

// One socket curl asked us to watch. curl owns the descriptor: it is released, never closed.
struct Watch {
    Watch(const asio::any_io_executor& executor, curl_socket_t socket)
        : descriptor(executor)
        , fd(socket) {
        descriptor.assign(fd, assign_error);
    }
    ~Watch() { stop(); }

    void stop() {
        if (!descriptor.is_open()) return;
        // cancel() first: release() alone would drop the pending waits without completing
        // them, and the io_context would keep counting them as outstanding work.
        error_code ignored;
        descriptor.cancel(ignored);
        descriptor.release();
    }

    asio::posix::stream_descriptor descriptor;
    curl_socket_t fd;
    error_code assign_error;
    int wanted = 0; // CURL_POLL_IN / CURL_POLL_OUT bits
    bool reading = false;
    bool writing = false;
    bool gone = false;
};

// The clients open on one io_context. A coroutine waiting on a transfer is woken by its
// client, and one that holds its client (to outlive a token change) keeps it open: when the
// io_context shuts down, the clients are shut down first, so that their waiters are queued
// and destroyed with the context's other handlers instead of leaking with their transfers.
class OpenClients : public asio::execution_context::service {
public:
    using key_type = OpenClients;
    static inline asio::execution_context::id id;

    explicit OpenClients(asio::execution_context& context)
        : service(context) {}

    void add(HttpClient::Impl* client) { clients_.insert(client); }
    void remove(HttpClient::Impl* client) { clients_.erase(client); }

private:
    void shutdown() override {
        std::vector<HttpClient::Impl*> open(clients_.begin(), clients_.end());
        for (HttpClient::Impl* client : open)
            client->shutdown();
    }

    std::unordered_set<HttpClient::Impl*> clients_;
};

} // namespace detail

HttpClient::Impl::Impl(asio::any_io_executor executor_, HttpClientOptions options_)
    : executor(std::move(executor_))
    , options(std::move(options_))
    , clock(options.clock ? options.clock : make_steady_clock(executor))
    , logger(log::get_logger("runtime.http"))
    , timer_(executor)
    , open_clients_(asio::use_service<detail::OpenClients>(
          asio::query(executor, asio::execution::context))) {
    static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (global != CURLE_OK) throw HttpError::from_curl(global, nullptr);
    multi_ = curl_multi_init();
    if (multi_ == nullptr) throw HttpError::from_curl(CURLE_OUT_OF_MEMORY, nullptr);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Impl::on_socket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Impl::on_timer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_MAX_TOTAL_CONNECTIONS, options.max_connections);
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, options.max_connections);
    open_clients_.add(this);
}

HttpClient::Impl::~Impl() {
    shutdown();
    open_clients_.remove(this);
}

void HttpClient::Impl::shutdown() {
    if (closed_) return;
    closed_ = true;
    std::vector<Transfer*> running(transfers_.begin(), transfers_.end());
    for (Transfer* transfer : running)
        transfer->detach_from_client();
    transfers_.clear();
    timer_.cancel();
    for (auto& [fd, watch] : watches_) {
        watch->gone = true;
        watch->stop();
    }
    watches_.clear();
    // Closes the pooled connections through on_close_socket, which needs this object.
    curl_multi_cleanup(multi_);
    multi_ = nullptr;
}

std::shared_ptr<Transfer> HttpClient::Impl::start(HttpRequest request) {
    if (closed_) detail::throw_aborted();
    auto transfer = std::make_shared<Transfer>(this, std::move(request));
    transfer->prepare();
    CURLMcode added = curl_multi_add_handle(multi_, transfer->easy_handle());
    if (added != CURLM_OK) {
        throw HttpError(HttpErrorKind::Other, CURLE_FAILED_INIT, curl_multi_strerror(added),
                        std::string("cannot start the request: ") + curl_multi_strerror(added));
    }
    transfer->in_multi_ = true;
    transfers_.insert(transfer.get());
    transfer->start_watchdog();
    return transfer;
}

void HttpClient::Impl::remove(Transfer& transfer) {
    transfer.in_multi_ = false;
    transfers_.erase(&transfer);
    if (multi_ != nullptr) curl_multi_remove_handle(multi_, transfer.easy_handle());
}

void HttpClient::Impl::forget(curl_socket_t fd) {
    auto it = watches_.find(fd);
    if (it == watches_.end()) return;
    it->second->gone = true;
    it->second->stop();
    watches_.erase(it);
}

// curl's callbacks below only record interest and arm asio objects: calling curl from inside
// them is forbidden. The asio handlers they arm call curl.

int HttpClient::Impl::on_socket(CURL*, curl_socket_t fd, int what, void* self, void*) {
    auto* impl = static_cast<Impl*>(self);
    if (what == CURL_POLL_REMOVE) {
        impl->forget(fd);
        return 0;
    }
    if (impl->closed_) return 0;
    auto& watch = impl->watches_[fd];
    if (!watch) {
        watch = std::make_shared<Watch>(impl->executor, fd);
        if (watch->assign_error) {
            impl->logger->debug("cannot watch socket {}: {}", fd, watch->assign_error.message());
        }
    }
    watch->wanted = what;
    impl->arm(watch);
    return 0;
}

int HttpClient::Impl::on_timer(CURLM*, long timeout_ms, void* self) {
    auto* impl = static_cast<Impl*>(self);
    if (impl->closed_) return 0;
    if (timeout_ms < 0) {
        impl->timer_.cancel();
        return 0;
    }
    impl->timer_.expires_after(std::chrono::milliseconds(timeout_ms));
    impl->timer_.async_wait([weak = impl->weak_from_this()](error_code ec) {
        if (ec) return;
        if (auto impl = weak.lock()) impl->on_timeout();
    });
    return 0;
}

int HttpClient::Impl::on_close_socket(void* self, curl_socket_t fd) {
    static_cast<Impl*>(self)->forget(fd);
    return ::close(fd);
}

void HttpClient::Impl::arm(const std::shared_ptr<Watch>& watch) {
    if (watch->gone || closed_ || watch->assign_error) return;
    if ((watch->wanted & CURL_POLL_IN) && !watch->reading) wait(watch, true);
    if ((watch->wanted & CURL_POLL_OUT) && !watch->writing) wait(watch, false);
}

void HttpClient::Impl::wait(const std::shared_ptr<Watch>& watch, bool read) {
    (read ? watch->reading : watch->writing) = true;
    auto handler = [weak = weak_from_this(), watch, read](error_code ec) {
        if (auto impl = weak.lock()) impl->on_ready(watch, read, ec);
    };
    // asio's reactor is edge-triggered and reports readiness only to a wait already queued.
    // curl may leave bytes in the socket (a paused transfer, a capped read loop), so readiness
    // that is already there is checked first.
    pollfd probe{watch->fd, static_cast<short>(read ? POLLIN : POLLOUT), 0};
    if (::poll(&probe, 1, 0) > 0) {
        asio::post(executor, [handler = std::move(handler)]() mutable { handler(error_code()); });
        return;
    }
    watch->descriptor.async_wait(read ? asio::posix::stream_descriptor::wait_read
                                      : asio::posix::stream_descriptor::wait_write,
                                 std::move(handler));
}

void HttpClient::Impl::on_ready(const std::shared_ptr<Watch>& watch, bool read, error_code ec) {
    (read ? watch->reading : watch->writing) = false;
    if (closed_ || watch->gone || ec == asio::error::operation_aborted) return;
    if (!(watch->wanted & (read ? CURL_POLL_IN : CURL_POLL_OUT))) return; // interest changed
    int flags = ec ? CURL_CSELECT_ERR : (read ? CURL_CSELECT_IN : CURL_CSELECT_OUT);
    int running = 0;
    curl_multi_socket_action(multi_, watch->fd, flags, &running);
    drain_messages();
    arm(watch);
}

void HttpClient::Impl::on_timeout() {
    if (closed_) return;
    int running = 0;
    curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
    drain_messages();
}

void HttpClient::Impl::drain_messages() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        CURL* easy = message->easy_handle;
        CURLcode result = message->data.result;
        char* transfer = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &transfer);
        if (transfer != nullptr) reinterpret_cast<Transfer*>(transfer)->complete(result);
    }
}

} // namespace zelto::runtime
