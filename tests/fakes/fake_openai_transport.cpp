/*
 * Runs the fake server's own TCP accept loop and one thread per connection, handing each request
 * to httplib's process_request through a buffered socket stream. start binds an IPv4 listener,
 * creates the stop eventfd and launches the acceptor; accept_loop starts a thread running serve
 * for each connection, and serve loops over that connection's keep-alive requests. Every poll here
 * also watches the stop eventfd, so the single write in stop wakes the acceptor and every
 * connection thread at once. The thread-local current_ ties the static wait, hang_up and
 * received_headers calls to the connection whose thread is running the handler.
 */
#include "fakes/fake_openai_transport.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace zelto::fakes::detail {

namespace {

using Clock = std::chrono::steady_clock;

// A client that sends nothing for this long is cut off; real servers are similar.
constexpr int READ_TIMEOUT_MS = 5000;
constexpr int WRITE_TIMEOUT_MS = 5000;
// Idle keep-alive connections stay open long enough for a client's pool to reuse them.
constexpr int KEEP_ALIVE_SECONDS = 30;
constexpr int KEEP_ALIVE_MS = KEEP_ALIVE_SECONDS * 1000;
// serve tells httplib to close after the 1000th request on one connection.
constexpr std::size_t KEEP_ALIVE_MAX_REQUESTS = 1000;

// Returns the events that arrived on `fd` (> 0), 0 on timeout, -1 when the server stops or
// poll fails. A negative timeout waits without limit.
int poll_fd(int fd, short events, int stop_fd, int timeout_ms) {
    // The deadline is fixed once, so a poll retried after EINTR waits only for the time left, not
    // the full timeout again.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        pollfd fds[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
        int wait_ms = -1;
        if (timeout_ms >= 0) {
            // Rounding up keeps 0.3 ms left as 1 ms instead of 0; once past the deadline the wait
            // is clamped to 0 and poll returns at once.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            wait_ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
        }
        const int n = ::poll(fds, 2, wait_ms);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        // The stop event wins even when the fd is ready too; the eventfd is never read, so after
        // stop every later poll returns -1.
        if (fds[1].revents != 0) return -1;
        if (n == 0) return 0;
        // POLLHUP and POLLERR also land here as a positive result, so callers that care must test
        // the bits.
        return fds[0].revents;
    }
}

// For any other address family `port` is left as it was and the text is empty.
std::string address_text(const sockaddr_storage& address, int& port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        port = ntohs(v6.sin6_port);
    }
    return text;
}

} // namespace

// fd is owned and closed by serve; stop_fd is the server's, shared by all connections; hang_up is
// cleared before each request; finished is set last in serve so accept_loop may join and drop the
// entry.
struct Transport::Connection {
    int fd = -1;
    int stop_fd = -1;
    bool hang_up = false;
    httplib::Headers received;
    std::atomic<bool> finished{false};
    std::thread thread;
};

thread_local Transport::Connection* Transport::current_ = nullptr;

// httplib's request parser reads the request line a byte at a time: buffer the socket.
class Transport::SocketStream : public httplib::Stream {
public:
    explicit SocketStream(Connection& connection)
        : connection_(connection) {}

    // True while bytes from the last recv remain, as when a client has sent its next request
    // ahead.
    bool buffered() const { return pos_ < len_; }

    bool is_readable() const override {
        return buffered() ||
               poll_fd(connection_.fd, POLLIN, connection_.stop_fd, READ_TIMEOUT_MS) > 0;
    }

    // A client that has closed its end is not writable: this is what lets a paused stream
    // see the hang-up before it writes again.
    bool is_writable() const override {
        if (connection_.hang_up) return false;
        const int events =
            poll_fd(connection_.fd, POLLOUT | POLLRDHUP, connection_.stop_fd, WRITE_TIMEOUT_MS);
        // POLLRDHUP means the client shut its sending side; that counts as not writable even when
        // POLLOUT is set.
        return events > 0 && (events & (POLLRDHUP | POLLHUP | POLLERR)) == 0;
    }

    // Serves buffered bytes first and refills only when empty, so a read may return fewer bytes
    // than asked; fill's 0 on end of stream passes through unchanged.
    ssize_t read(char* ptr, size_t size) override {
        if (!buffered()) {
            const ssize_t n = fill();
            if (n <= 0) return n;
        }
        const size_t n = std::min(size, len_ - pos_);
        std::copy_n(buffer_ + pos_, n, ptr);
        pos_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        for (;;) {
            if (connection_.hang_up) return -1;
            // The socket is non-blocking, so send can fail with EAGAIN; MSG_NOSIGNAL turns a write
            // to a closed peer into an error instead of SIGPIPE.
            const ssize_t n = ::send(connection_.fd, ptr, size, MSG_NOSIGNAL);
            if (n >= 0) return n;
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
            // A full send buffer waits up to five seconds for room, then the send is retried.
            const int events =
                poll_fd(connection_.fd, POLLOUT, connection_.stop_fd, WRITE_TIMEOUT_MS);
            if (events <= 0 || (events & (POLLHUP | POLLERR)) != 0) return -1;
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getpeername(connection_.fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            ip = address_text(address, port);
        }
    }

    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getsockname(connection_.fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            ip = address_text(address, port);
        }
    }

    socket_t socket() const override { return connection_.fd; }

private:
    ssize_t fill() {
        for (;;) {
            if (poll_fd(connection_.fd, POLLIN, connection_.stop_fd, READ_TIMEOUT_MS) <= 0) {
                return -1;
            }
            // Only called with the buffer drained, so overwriting it from position 0 loses
            // nothing.
            const ssize_t n = ::recv(connection_.fd, buffer_, sizeof buffer_, 0);
            if (n >= 0) {
                pos_ = 0;
                len_ = static_cast<size_t>(n);
                return n;
            }
            if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        }
    }

    Connection& connection_;
    char buffer_[16384];
    size_t pos_ = 0;
    size_t len_ = 0;
};

Transport::Transport(RequestHandler handler)
    : handler_(std::move(handler)) {
    const auto route = [this](const httplib::Request& req, httplib::Response& res) {
        handler_(req, res);
    };
    // Every method on every path goes to the one handler, which does its own routing.
    Get(".*", route);
    Post(".*", route);
    Put(".*", route);
    Patch(".*", route);
    Delete(".*", route);
    Options(".*", route);
    // Only advertised in the Keep-Alive header; serve() applies them.
    set_keep_alive_timeout(KEEP_ALIVE_SECONDS);
    set_keep_alive_max_count(KEEP_ALIVE_MAX_REQUESTS);
}

Transport::~Transport() {
    stop();
}

int Transport::start(const std::string& host, int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // With port 0 the system picks one, and getsockname below reads it back into `address` for the
    // return value.
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    // Host names such as "localhost" are rejected; only dotted IPv4 text parses.
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        throw std::invalid_argument("not an IPv4 address: " + host);
    }
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::system_error(errno, std::generic_category(), "socket");
    const int yes = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    socklen_t length = sizeof address;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd_, SOMAXCONN) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::system_error(errno, std::generic_category(), "listen on " + host);
    }
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
    if (stop_fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    // httplib ends chunked bodies early once this is invalid; keep it valid while running.
    svr_sock_ = listen_fd_;
    acceptor_ = std::thread([this] { accept_loop(); });
    return ntohs(address.sin_port);
}

void Transport::stop() {
    // Concurrent or repeated calls do the work once.
    std::lock_guard stop_lock(stop_mutex_);
    if (stopped_) return;
    stopped_ = true;
    stopping_ = true;
    svr_sock_ = INVALID_SOCKET;
    if (stop_fd_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(stop_fd_, &one, sizeof one);
    }
    // The acceptor is joined before the list is walked so no connection is added during the join
    // loop.
    if (acceptor_.joinable()) acceptor_.join();
    {
        std::lock_guard lock(mutex_);
        for (auto& connection : connections_)
            connection->thread.join();
        connections_.clear();
    }
    // Descriptors close only after every thread is joined, since those threads poll stop_fd.
    if (listen_fd_ >= 0) ::close(listen_fd_);
    if (stop_fd_ >= 0) ::close(stop_fd_);
    listen_fd_ = stop_fd_ = -1;
}

void Transport::accept_loop() {
    for (;;) {
        const int events = poll_fd(listen_fd_, POLLIN, stop_fd_, -1);
        if (events < 0) return;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        // A failed accept is retried on the next readable event.
        if (fd < 0) continue;
        // Chunks are small and must reach the client as soon as they are written.
        const int yes = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        ++accepted_;

        std::lock_guard lock(mutex_);
        // Finished connections are reaped on each new accept, so the list holds live ones plus
        // those ended since the last accept.
        for (auto it = connections_.begin(); it != connections_.end();) {
            if ((*it)->finished) {
                (*it)->thread.join();
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        connection->stop_fd = stop_fd_;
        Connection& added = *connection;
        connections_.push_back(std::move(connection));
        // The thread holds a reference into the list's Connection, which keeps its address until
        // it is joined and erased.
        added.thread = std::thread([this, &added] { serve(added); });
    }
}

void Transport::serve(Connection& connection) {
    current_ = &connection;
    SocketStream stream(connection);
    for (std::size_t served = 1; !stopping_; ++served) {
        if (!stream.buffered() &&
            poll_fd(connection.fd, POLLIN, connection.stop_fd, KEEP_ALIVE_MS) <= 0) {
            break;
        }
        connection.hang_up = false;
        const bool last = served == KEEP_ALIVE_MAX_REQUESTS;
        bool client_asked_close = false;
        const bool ok =
            process_request(stream, last, client_asked_close, [&connection](httplib::Request& req) {
                // Headers are copied before Accept-Encoding is removed, so received_headers shows
                // what the client actually sent.
                connection.received = req.headers;
                req.headers.erase("Accept-Encoding");
            });
        // A hang-up requested by the handler closes the connection without serving another
        // request.
        if (!ok || last || client_asked_close || connection.hang_up) break;
    }
    ::close(connection.fd);
    // finished is set only after the fd is closed, so accept_loop never erases a connection still
    // using it.
    current_ = nullptr;
    connection.finished = true;
}

WaitResult Transport::wait(std::chrono::milliseconds duration) {
    Connection* connection = current_;
    if (connection == nullptr) throw std::logic_error("Transport::wait outside a connection");
    // A duration too large for poll, for example 10^10 ms, is clamped to INT_MAX; a negative one
    // becomes -1, waiting without limit.
    const auto limited =
        std::min<std::chrono::milliseconds::rep>(duration.count(), std::numeric_limits<int>::max());
    const int timeout_ms = limited < 0 ? -1 : static_cast<int>(limited);
    // Only a hang-up ends the wait early: a request sent ahead on the same connection must not.
    const int events = poll_fd(connection->fd, POLLRDHUP, connection->stop_fd, timeout_ms);
    if (events < 0) return WaitResult::Stopped;
    if (events == 0) return WaitResult::Elapsed;
    // POLLHUP and POLLERR, which poll reports even unasked, also count as the client closing.
    return WaitResult::PeerClosed;
}

void Transport::hang_up() {
    if (current_ != nullptr) current_->hang_up = true;
}

const httplib::Headers& Transport::received_headers() {
    // Callers outside a connection thread get this empty set rather than an error.
    static const httplib::Headers none;
    return current_ != nullptr ? current_->received : none;
}

} // namespace zelto::fakes::detail
