#pragma once

// The socket side of the fake server: cpp-httplib parses requests and writes responses, but
// the accept loop and the per-connection streams are ours. That is what lets the fake count
// accepted connections, notice a client hanging up while a stream is paused, close a
// connection without answering, and stop at once even with idle keep-alive connections or
// stalled streams (every wait also watches one "stopping" event).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <httplib.h>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zelto::fakes {
struct RecordedRequest;
} // namespace zelto::fakes

namespace zelto::fakes::detail {

// Fills what every fake records of a request from what httplib parsed: method, path, target,
// the headers as the client sent them, body, json and time.
void read_request(const httplib::Request& req, RecordedRequest& request);

enum class WaitResult { Elapsed, Stopped, PeerClosed };

class Transport : private httplib::Server {
public:
    using RequestHandler = std::function<void(const httplib::Request&, httplib::Response&)>;

    explicit Transport(RequestHandler handler);
    ~Transport() override;
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // Listens on `host` at `port` (0: one the system chooses) and starts accepting; returns
    // the port.
    int start(const std::string& host, int port = 0);
    // Wakes every wait, closes every connection and joins every thread. Idempotent.
    void stop();
    bool stopping() const { return stopping_.load(); }
    std::size_t connections_accepted() const { return accepted_.load(); }

    // The calls below are for request handlers and content providers: they act on the
    // connection served by the calling thread.

    // Sleeps up to `duration` (a negative one: without limit); returns early when the server
    // stops or the client closes the connection.
    static WaitResult wait(std::chrono::milliseconds duration);
    // Closes the connection once the handler returns; nothing more reaches the client.
    static void hang_up();
    // The request headers as the client sent them (the transport drops Accept-Encoding before
    // httplib sees it so that no answer is ever compressed).
    static const httplib::Headers& received_headers();

private:
    struct Connection;
    class SocketStream;

    void accept_loop();
    void serve(Connection& connection);

    // The connection the calling thread serves, if any.
    static thread_local Connection* current_;

    RequestHandler handler_;
    int listen_fd_ = -1;
    int stop_fd_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> accepted_{0};
    std::thread acceptor_;
    std::mutex stop_mutex_;
    bool stopped_ = false;
    std::mutex mutex_;
    std::list<std::unique_ptr<Connection>> connections_;
};

} // namespace zelto::fakes::detail
