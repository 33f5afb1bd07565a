#pragma once

// The curl-multi driver behind HttpClient: curl says which sockets and which timeout it cares
// about, and asio handlers (never curl's own callbacks) call back into curl when a socket is
// ready or the timer fires. Private to the runtime.

#include "log/manager.hpp"
#include "runtime/http_client.hpp"

#include <boost/asio/steady_timer.hpp>
#include <curl/curl.h>
#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace zelto::runtime {

namespace detail {
class OpenClients;
class Transfer;
struct Watch;
} // namespace detail

class HttpClient::Impl : public std::enable_shared_from_this<HttpClient::Impl> {
public:
    Impl(asio::any_io_executor executor, HttpClientOptions options);
    ~Impl();

    // Aborts every transfer and closes the pooled connections; nothing runs afterwards.
    void shutdown();
    std::shared_ptr<detail::Transfer> start(HttpRequest request);
    void remove(detail::Transfer& transfer);
    // Stops watching a descriptor that curl closed or is about to reuse.
    void forget(curl_socket_t fd);

    const asio::any_io_executor executor;
    const HttpClientOptions options;
    const std::shared_ptr<Clock> clock;
    const log::Logger logger;

private:
    static int on_socket(CURL*, curl_socket_t fd, int what, void* self, void*);
    static int on_timer(CURLM*, long timeout_ms, void* self);
    static int on_close_socket(void* self, curl_socket_t fd);

    void arm(const std::shared_ptr<detail::Watch>& watch);
    void wait(const std::shared_ptr<detail::Watch>& watch, bool read);
    void on_ready(const std::shared_ptr<detail::Watch>& watch, bool read,
                  boost::system::error_code ec);
    void on_timeout();
    void drain_messages();

    CURLM* multi_ = nullptr;
    asio::steady_timer timer_;
    // After timer_: the context then shuts the clients down before its reactor.
    detail::OpenClients& open_clients_;
    std::unordered_map<curl_socket_t, std::shared_ptr<detail::Watch>> watches_;
    std::unordered_set<detail::Transfer*> transfers_;
    bool closed_ = false;

    friend class detail::Transfer;
};

} // namespace zelto::runtime
