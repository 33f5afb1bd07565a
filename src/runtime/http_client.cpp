#include "runtime/http_client.hpp"

#include "log/manager.hpp"
#include "platform/text.hpp"
#include "runtime/line_splitter.hpp"

#include <algorithm>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <cctype>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace zelto::runtime {

using Clock = std::chrono::steady_clock;
using boost::system::error_code;
using WaitHandler = asio::any_completion_handler<void(error_code)>;

namespace {

// Bytes curl reads from a socket at once; fewer, larger reads for long streams.
constexpr long RECEIVE_BUFFER_SIZE = 64 * 1024;
// Once this much of the body has been consumed, the consumed front is dropped.
constexpr std::size_t COMPACT_AFTER = 64 * 1024;
// While the request body is being sent, how often to ask curl whether it is all out.
constexpr auto UPLOAD_CHECK_INTERVAL = std::chrono::milliseconds(100);

[[noreturn]] void throw_aborted() {
    throw boost::system::system_error(asio::error::operation_aborted);
}

bool has_header(const Headers& headers, std::string_view name) {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& header) { return platform::iequals(header.first, name); });
}

// The URL for the log: no credentials, no query (either may carry keys).
std::string loggable_url(std::string_view url) {
    url = url.substr(0, url.find_first_of("?#"));
    std::size_t scheme_end = url.find("://");
    std::size_t authority = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
    std::size_t path = url.find('/', authority);
    std::size_t at = url.rfind('@', path);
    if (at != std::string_view::npos && at >= authority) {
        return std::string(url.substr(0, authority)) + std::string(url.substr(at + 1));
    }
    return std::string(url);
}

bool is_followed_redirect(long status) {
    return status == 300 || status == 301 || status == 302 || status == 303 || status == 307 ||
           status == 308;
}

long milliseconds(std::chrono::milliseconds value) {
    return static_cast<long>(value.count());
}

} // namespace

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

namespace detail {

enum class Phase { Queued, Connecting, Sending, Receiving };
enum class State { Running, Done, Failed, Aborted };

// One request: its curl easy handle, what has arrived, and the coroutine waiting for more.
class Transfer : public std::enable_shared_from_this<Transfer> {
public:
    Transfer(HttpClient::Impl* owner, asio::any_io_executor executor, HttpRequest request)
        : client(owner)
        , executor(std::move(executor))
        , request(std::move(request))
        , watchdog(this->executor) {}
    ~Transfer();

    template <typename Token> auto async_wait_change(Token&& token) {
        return asio::async_initiate<Token, void(error_code)>(
            [this](auto handler) {
                waiter.emplace(std::move(handler));
                // The slot of the type-erased handler: wrapping takes over the original one.
                auto slot = asio::get_associated_cancellation_slot(*waiter);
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
    void wake(error_code ec) {
        if (!waiter) return;
        WaitHandler handler = std::move(*waiter);
        waiter.reset();
        // Inside the slot's own handler (cancel()), the slot must not destroy that handler;
        // it is replaced by the coroutine's next operation and only holds a weak pointer.
        if (!cancelling) {
            auto slot = asio::get_associated_cancellation_slot(handler);
            if (slot.is_connected()) slot.clear();
        }
        asio::post(executor, asio::append(std::move(handler), ec));
    }

    void cancel() {
        abort();
        cancelling = true;
        wake(asio::error::operation_aborted);
        cancelling = false;
    }

    void abort();
    void fail(HttpError error);
    void complete(CURLcode result);
    void detach_from_client();
    void resume();
    void arm_watchdog(Clock::time_point at);
    void on_watchdog();

    void throw_if_aborted() const {
        if (state == State::Aborted) throw_aborted();
    }
    std::string_view unread() const { return std::string_view(body).substr(body_pos); }
    void consumed(std::size_t left) {
        body_pos = body.size() - left;
        if (body_pos == body.size()) {
            body.clear();
            body_pos = 0;
        } else if (body_pos >= COMPACT_AFTER && body_pos >= body.size() / 2) {
            body.erase(0, body_pos);
            body_pos = 0;
        }
    }

    static size_t on_header(char* data, size_t size, size_t count, void* self);
    static size_t on_body(char* data, size_t size, size_t count, void* self);
    static int on_prereq(void* self, char*, char*, int, int);
    static curl_socket_t on_open_socket(void* self, curlsocktype, curl_sockaddr* address);

    HttpClient::Impl* client; // null once the client has gone
    asio::any_io_executor executor;
    HttpRequest request; // owns the body curl sends from
    CURL* easy = nullptr;
    curl_slist* header_list = nullptr;
    char errbuf[CURL_ERROR_SIZE] = {};
    bool in_multi = false;
    bool follow_redirects = true;
    State state = State::Running;
    std::optional<HttpError> error;

    long status = 0;
    Headers headers;
    bool headers_final = false;

    std::string body; // received, not yet consumed from body_pos on
    std::size_t body_pos = 0;
    bool paused = false;    // curl holds back data until resume()
    bool unlimited = false; // the consumer wants everything at once: never pause
    LineSplitter splitter;
    bool splitter_finished = false;

    Phase phase = Phase::Queued;
    Clock::time_point queued_at;
    Clock::time_point sending_since;
    Clock::time_point last_activity;
    bool upload_done = false;
    asio::steady_timer watchdog;

    std::optional<WaitHandler> waiter;
    bool cancelling = false;
};

} // namespace detail

using detail::Phase;
using detail::State;
using detail::Transfer;

class HttpClient::Impl : public std::enable_shared_from_this<HttpClient::Impl> {
public:
    Impl(asio::any_io_executor executor, HttpClientOptions options);
    ~Impl() { shutdown(); }

    void shutdown();
    std::shared_ptr<Transfer> start(HttpRequest request);
    void remove(Transfer& transfer);
    void forget(curl_socket_t fd);

    static int on_socket(CURL*, curl_socket_t fd, int what, void* self, void*);
    static int on_timer(CURLM*, long timeout_ms, void* self);
    static int on_close_socket(void* self, curl_socket_t fd);

    void arm(const std::shared_ptr<Watch>& watch);
    void wait(const std::shared_ptr<Watch>& watch, bool read);
    void on_ready(const std::shared_ptr<Watch>& watch, bool read, error_code ec);
    void on_timeout();
    void drain_messages();

    asio::any_io_executor executor;
    HttpClientOptions options;
    CURLM* multi = nullptr;
    asio::steady_timer timer;
    std::unordered_map<curl_socket_t, std::shared_ptr<Watch>> watches;
    std::unordered_set<Transfer*> transfers;
    bool closed = false;
    log::Logger logger;
};

// ---- Transfer ------------------------------------------------------------------------------

namespace detail {

Transfer::~Transfer() {
    if (client != nullptr) {
        if (in_multi) client->remove(*this);
        client->transfers.erase(this);
    }
    wake(asio::error::operation_aborted);
    if (easy != nullptr) curl_easy_cleanup(easy);
    curl_slist_free_all(header_list);
}

void Transfer::abort() {
    if (state != State::Running) {
        if (state == State::Done || state == State::Failed) state = State::Aborted;
        return;
    }
    state = State::Aborted;
    watchdog.cancel();
    // Removing an unfinished transfer makes curl close its connection rather than pool it.
    if (client != nullptr && in_multi) client->remove(*this);
    if (client != nullptr) {
        client->logger->debug("{} {} cancelled", request.method, loggable_url(request.url));
    }
}

void Transfer::fail(HttpError failure) {
    if (state != State::Running) return;
    watchdog.cancel();
    if (client != nullptr && in_multi) client->remove(*this);
    if (client != nullptr) {
        client->logger->debug("{} {} failed: {}", request.method, loggable_url(request.url),
                              failure.what());
    }
    error.emplace(std::move(failure));
    state = State::Failed;
    wake(error_code());
}

void Transfer::complete(CURLcode result) {
    if (result != CURLE_OK) {
        long os_errno = 0;
        curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno);
        fail(HttpError::from_curl(result, errbuf, os_errno));
        return;
    }
    watchdog.cancel();
    if (client != nullptr) {
        if (in_multi) client->remove(*this);
        client->logger->debug("{} {} -> {}", request.method, loggable_url(request.url), status);
    }
    headers_final = true;
    state = State::Done;
    wake(error_code());
}

void Transfer::detach_from_client() {
    if (in_multi) client->remove(*this);
    client = nullptr;
    watchdog.cancel();
    if (state == State::Running) state = State::Aborted;
    wake(asio::error::operation_aborted);
}

void Transfer::resume() {
    if (!paused || state != State::Running || !in_multi) return;
    paused = false;
    last_activity = Clock::now();
    // May call on_body at once with the data curl held back; curl then schedules the rest
    // through the timer callback.
    curl_easy_pause(easy, CURLPAUSE_CONT);
}

void Transfer::arm_watchdog(Clock::time_point at) {
    watchdog.expires_at(at);
    watchdog.async_wait([weak = weak_from_this()](error_code ec) {
        if (ec) return;
        if (auto self = weak.lock()) self->on_watchdog();
    });
}

// The limits curl has no option for: pool wait, write and read (idle) time.
void Transfer::on_watchdog() {
    if (state != State::Running || client == nullptr) return;
    const HttpClientOptions& limits = client->options;
    auto now = Clock::now();
    if (phase == Phase::Queued) {
        if (now >= queued_at + limits.pool_timeout) {
            fail(HttpError::timeout("no connection became free within " +
                                    std::to_string(limits.pool_timeout.count()) + " ms"));
        } else {
            arm_watchdog(queued_at + limits.pool_timeout);
        }
        return;
    }
    if (phase == Phase::Connecting) return; // CURLOPT_CONNECTTIMEOUT_MS covers it

    auto next = Clock::time_point::max();
    if (!upload_done) {
        curl_off_t total = -1;
        curl_off_t sent = 0;
        curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_UPLOAD_T, &total);
        curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &sent);
        upload_done = total <= 0 || sent >= total;
        if (upload_done) {
            last_activity = std::max(last_activity, now);
        } else if (now >= sending_since + limits.write_timeout) {
            fail(HttpError::timeout("write timed out: the request was not sent within " +
                                    std::to_string(limits.write_timeout.count()) + " ms"));
            return;
        } else {
            next = sending_since + limits.write_timeout;
            if (limits.read_timeout) next = std::min(next, now + UPLOAD_CHECK_INTERVAL);
        }
    }
    if (upload_done && limits.read_timeout) {
        // A paused transfer waits for our consumer, not for the server.
        if (paused) last_activity = now;
        auto deadline = last_activity + *limits.read_timeout;
        if (now >= deadline) {
            fail(HttpError::timeout("read timed out: no data from the server for " +
                                    std::to_string(limits.read_timeout->count()) + " ms"));
            return;
        }
        next = std::min(next, deadline);
    }
    if (next != Clock::time_point::max()) arm_watchdog(next);
}

size_t Transfer::on_header(char* data, size_t size, size_t count, void* self) {
    auto* transfer = static_cast<Transfer*>(self);
    std::size_t length = size * count;
    std::string_view line = platform::trim(std::string_view(data, length));
    transfer->last_activity = Clock::now();
    transfer->phase = Phase::Receiving;
    transfer->upload_done = true;
    if (transfer->headers_final) return length; // trailers
    if (line.starts_with("HTTP/")) {
        // A new response: after a redirect or a 1xx, only the last one's headers count.
        transfer->headers.clear();
        transfer->status = 0;
        std::size_t space = line.find(' ');
        if (space != std::string_view::npos) {
            std::string_view code = line.substr(space + 1, 3);
            long status = 0;
            for (char c : code) {
                if (c < '0' || c > '9') break;
                status = status * 10 + (c - '0');
            }
            transfer->status = status;
        }
        return length;
    }
    if (line.empty()) {
        bool redirected = transfer->follow_redirects && is_followed_redirect(transfer->status) &&
                          has_header(transfer->headers, "Location");
        if (transfer->status >= 200 && !redirected) {
            transfer->headers_final = true;
            transfer->wake(error_code());
        }
        return length;
    }
    if ((data[0] == ' ' || data[0] == '\t') && !transfer->headers.empty()) {
        std::string& value = transfer->headers.back().second;
        value += ' ';
        value += line;
        return length;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return length;
    transfer->headers.emplace_back(std::string(platform::trim(line.substr(0, colon))),
                                   std::string(platform::trim(line.substr(colon + 1))));
    return length;
}

size_t Transfer::on_body(char* data, size_t size, size_t count, void* self) {
    auto* transfer = static_cast<Transfer*>(self);
    std::size_t length = size * count;
    transfer->last_activity = Clock::now();
    transfer->headers_final = true;
    std::size_t buffered = transfer->body.size() - transfer->body_pos;
    if (!transfer->unlimited && buffered > 0 && buffered + length > HTTP_PAUSE_THRESHOLD) {
        // curl keeps this data and hands it over again after curl_easy_pause(CONT).
        transfer->paused = true;
        transfer->wake(error_code());
        return CURL_WRITEFUNC_PAUSE;
    }
    transfer->body.append(data, length);
    transfer->wake(error_code());
    return length;
}

int Transfer::on_prereq(void* self, char*, char*, int, int) {
    auto* transfer = static_cast<Transfer*>(self);
    auto now = Clock::now();
    transfer->phase = Phase::Sending;
    transfer->sending_since = now;
    transfer->last_activity = now;
    transfer->upload_done = transfer->request.body.empty();
    if (transfer->client != nullptr) {
        const HttpClientOptions& limits = transfer->client->options;
        if (!transfer->upload_done) {
            transfer->arm_watchdog(now + (limits.read_timeout
                                              ? std::min<std::chrono::milliseconds>(
                                                    limits.write_timeout, UPLOAD_CHECK_INTERVAL)
                                              : limits.write_timeout));
        } else if (limits.read_timeout) {
            transfer->arm_watchdog(now + *limits.read_timeout);
        } else {
            transfer->watchdog.cancel();
        }
    }
    return CURL_PREREQFUNC_OK;
}

curl_socket_t Transfer::on_open_socket(void* self, curlsocktype, curl_sockaddr* address) {
    auto* transfer = static_cast<Transfer*>(self);
    int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd < 0) return CURL_SOCKET_BAD;
    // curl closes some descriptors of its own (resolver wake-ups) without our close callback;
    // a watch left on this number belongs to that old descriptor.
    if (transfer->client != nullptr) transfer->client->forget(fd);
    if (transfer->phase == Phase::Queued) {
        transfer->phase = Phase::Connecting;
        transfer->watchdog.cancel();
    }
    return fd;
}

} // namespace detail

// ---- Impl ----------------------------------------------------------------------------------

HttpClient::Impl::Impl(asio::any_io_executor executor_, HttpClientOptions options_)
    : executor(std::move(executor_))
    , options(std::move(options_))
    , timer(executor)
    , logger(log::get_logger("runtime.http")) {
    static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (global != CURLE_OK) throw HttpError::from_curl(global, nullptr);
    multi = curl_multi_init();
    if (multi == nullptr) throw HttpError::from_curl(CURLE_OUT_OF_MEMORY, nullptr);
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Impl::on_socket);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Impl::on_timer);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
    curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, options.max_connections);
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, options.max_connections);
}

void HttpClient::Impl::shutdown() {
    if (closed) return;
    closed = true;
    std::vector<Transfer*> running(transfers.begin(), transfers.end());
    for (Transfer* transfer : running)
        transfer->detach_from_client();
    transfers.clear();
    timer.cancel();
    for (auto& [fd, watch] : watches) {
        watch->gone = true;
        watch->stop();
    }
    watches.clear();
    // Closes the pooled connections through on_close_socket, which needs this object.
    curl_multi_cleanup(multi);
    multi = nullptr;
}

std::shared_ptr<Transfer> HttpClient::Impl::start(HttpRequest request) {
    if (closed) throw_aborted();
    auto transfer = std::make_shared<Transfer>(this, executor, std::move(request));
    Transfer& t = *transfer;
    t.easy = curl_easy_init();
    if (t.easy == nullptr) throw HttpError::from_curl(CURLE_OUT_OF_MEMORY, nullptr);
    t.follow_redirects = options.follow_redirects;
    const HttpRequest& req = t.request;
    CURL* easy = t.easy;

    curl_easy_setopt(easy, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.errbuf);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Transfer::on_prereq);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &t);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &Transfer::on_open_socket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &t);
    // Connections outlive the transfer that opened them, so their close callback gets the
    // client, not the transfer.
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &Impl::on_close_socket);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, RECEIVE_BUFFER_SIZE);
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, ""); // every encoding curl can decode
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(options.connect_timeout));
    if (req.timeout) curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, milliseconds(*req.timeout));
    if (!options.verify_tls) {
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, options.max_redirects);
    // A proxy's CONNECT reply would otherwise look like the response's own headers.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);

    const std::string& method = req.method;
    bool sends_body = !req.body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
    if (method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (sends_body) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(req.body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, req.body.data());
        if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method != "GET") {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    for (const auto& [name, value] : req.headers) {
        // "Name;" is curl's way to send a header with an empty value.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        t.header_list = curl_slist_append(t.header_list, line.c_str());
    }
    // The body goes as is: no form type guessed by curl, and no "Expect: 100-continue"
    // round trip for larger bodies.
    if (sends_body && !has_header(req.headers, "Content-Type")) {
        t.header_list = curl_slist_append(t.header_list, "Content-Type:");
    }
    if (!has_header(req.headers, "Expect")) {
        t.header_list = curl_slist_append(t.header_list, "Expect:");
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t.header_list);

    CURLMcode added = curl_multi_add_handle(multi, easy);
    if (added != CURLM_OK) {
        throw HttpError(HttpErrorKind::Other, CURLE_FAILED_INIT, curl_multi_strerror(added),
                        std::string("cannot start the request: ") + curl_multi_strerror(added));
    }
    t.in_multi = true;
    transfers.insert(&t);
    t.queued_at = Clock::now();
    t.arm_watchdog(t.queued_at + options.pool_timeout);
    return transfer;
}

void HttpClient::Impl::remove(Transfer& transfer) {
    transfer.in_multi = false;
    transfers.erase(&transfer);
    if (multi != nullptr) curl_multi_remove_handle(multi, transfer.easy);
}

void HttpClient::Impl::forget(curl_socket_t fd) {
    auto it = watches.find(fd);
    if (it == watches.end()) return;
    it->second->gone = true;
    it->second->stop();
    watches.erase(it);
}

// curl's callbacks below only record interest and arm asio objects: calling curl from inside
// them is forbidden. The asio handlers they arm call curl.

int HttpClient::Impl::on_socket(CURL*, curl_socket_t fd, int what, void* self, void*) {
    auto* impl = static_cast<Impl*>(self);
    if (what == CURL_POLL_REMOVE) {
        impl->forget(fd);
        return 0;
    }
    if (impl->closed) return 0;
    auto& watch = impl->watches[fd];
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
    if (impl->closed) return 0;
    if (timeout_ms < 0) {
        impl->timer.cancel();
        return 0;
    }
    impl->timer.expires_after(std::chrono::milliseconds(timeout_ms));
    impl->timer.async_wait([weak = impl->weak_from_this()](error_code ec) {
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
    if (watch->gone || closed || watch->assign_error) return;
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
    if (closed || watch->gone || ec == asio::error::operation_aborted) return;
    if (!(watch->wanted & (read ? CURL_POLL_IN : CURL_POLL_OUT))) return; // interest has changed
    int flags = ec ? CURL_CSELECT_ERR : (read ? CURL_CSELECT_IN : CURL_CSELECT_OUT);
    int running = 0;
    curl_multi_socket_action(multi, watch->fd, flags, &running);
    drain_messages();
    arm(watch);
}

void HttpClient::Impl::on_timeout() {
    if (closed) return;
    int running = 0;
    curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running);
    drain_messages();
}

void HttpClient::Impl::drain_messages() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        CURL* easy = message->easy_handle;
        CURLcode result = message->data.result;
        char* transfer = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &transfer);
        if (transfer != nullptr) reinterpret_cast<Transfer*>(transfer)->complete(result);
    }
}

// ---- HttpClient and HttpStream -------------------------------------------------------------

HttpClient::HttpClient(asio::any_io_executor executor, HttpClientOptions options)
    : impl_(std::make_shared<Impl>(std::move(executor), std::move(options))) {}

HttpClient::~HttpClient() {
    impl_->shutdown();
}

asio::awaitable<std::unique_ptr<HttpStream>> HttpClient::open(HttpRequest request) {
    std::shared_ptr<Transfer> transfer = impl_->start(std::move(request));
    while (!transfer->headers_final && transfer->state == State::Running) {
        co_await transfer->async_wait_change(asio::use_awaitable);
    }
    transfer->throw_if_aborted();
    if (transfer->state == State::Failed) throw *transfer->error;
    co_return std::make_unique<HttpStream>(std::move(transfer));
}

asio::awaitable<HttpResponse> HttpClient::request(HttpRequest request) {
    std::unique_ptr<HttpStream> stream = co_await open(std::move(request));
    HttpResponse response;
    response.status = stream->status();
    response.headers = stream->headers();
    response.body = co_await stream->read_all();
    co_return response;
}

HttpStream::HttpStream(std::shared_ptr<detail::Transfer> transfer)
    : transfer_(std::move(transfer)) {}

HttpStream::~HttpStream() {
    transfer_->abort();
}

long HttpStream::status() const {
    return transfer_->status;
}

const Headers& HttpStream::headers() const {
    return transfer_->headers;
}

asio::awaitable<std::optional<std::string>> HttpStream::next_line() {
    Transfer& t = *transfer_;
    std::string line;
    for (;;) {
        t.throw_if_aborted();
        std::string_view input = t.unread();
        if (!input.empty()) {
            bool complete = t.splitter.next(input, line);
            t.consumed(input.size());
            if (complete) co_return line;
        }
        if (t.state == State::Done) {
            if (t.splitter_finished) co_return std::nullopt;
            t.splitter_finished = true;
            co_return t.splitter.finish();
        }
        if (t.state == State::Failed) throw *t.error;
        t.resume();
        if (!t.unread().empty()) continue;
        co_await t.async_wait_change(asio::use_awaitable);
    }
}

asio::awaitable<std::string> HttpStream::read_all() {
    Transfer& t = *transfer_;
    t.unlimited = true;
    std::string out = t.splitter.take_partial();
    bool skip_lf = out.empty() && t.splitter.after_cr();
    for (;;) {
        t.throw_if_aborted();
        std::string_view input = t.unread();
        if (skip_lf && !input.empty()) {
            if (input.front() == '\n') input.remove_prefix(1);
            skip_lf = false;
        }
        if (out.empty() && input.size() == t.body.size()) {
            out.swap(t.body); // the common case of request(): no copy
        } else {
            out.append(input);
        }
        t.consumed(0);
        if (t.state == State::Done) {
            t.splitter_finished = true;
            co_return out;
        }
        if (t.state == State::Failed) throw *t.error;
        t.resume();
        if (!t.unread().empty()) continue;
        co_await t.async_wait_change(asio::use_awaitable);
    }
}

} // namespace zelto::runtime
