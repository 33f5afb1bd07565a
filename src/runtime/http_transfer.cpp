#include "runtime/http_transfer.hpp"

#include "platform/version.hpp"
#include "runtime/http_multi.hpp"

#include <boost/system/system_error.hpp>
#include <sys/socket.h>

namespace zelto::runtime {

bool is_sendable_header_value(std::string_view value) {
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

} // namespace zelto::runtime

namespace zelto::runtime::detail {

namespace {

// Bytes curl reads from a socket at once; fewer, larger reads for long streams.
constexpr long RECEIVE_BUFFER_SIZE = 64 * 1024;
// Once this much of the body has been consumed, the consumed front is dropped.
constexpr std::size_t COMPACT_AFTER = 64 * 1024;

long milliseconds(std::chrono::milliseconds value) {
    return static_cast<long>(value.count());
}

HttpLimits limits_of(const HttpClientOptions& options) {
    return {options.pool_timeout, options.write_timeout, options.read_timeout};
}

} // namespace

[[noreturn]] void throw_aborted() {
    throw boost::system::system_error(asio::error::operation_aborted);
}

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

Transfer::Transfer(HttpClient::Impl* owner, HttpRequest request)
    : head(owner->options.follow_redirects)
    , max_body_bytes(owner->options.max_body_bytes)
    , splitter(owner->options.max_line_bytes)
    , client_(owner)
    , executor_(owner->executor)
    , request_(std::move(request))
    , clock_(owner->clock)
    , deadline_(limits_of(owner->options), clock_->now()) {}

Transfer::~Transfer() {
    if (client_ != nullptr) {
        if (in_multi_) client_->remove(*this);
        client_->transfers_.erase(this);
    }
    wake(asio::error::operation_aborted);
    if (easy_ != nullptr) curl_easy_cleanup(easy_);
    curl_slist_free_all(header_list_);
}

void Transfer::prepare() {
    const HttpRequest& req = request_;
    for (const auto& [name, value] : req.headers) {
        if (!is_sendable_header_value(name) || !is_sendable_header_value(value))
            throw HttpError::invalid_request("the header \"" + std::string(name.substr(0, 64)) +
                                             "\" holds a line break or NUL: nothing was sent");
    }
    easy_ = curl_easy_init();
    if (easy_ == nullptr) throw HttpError::from_curl(CURLE_OUT_OF_MEMORY, nullptr);
    const HttpClientOptions& options = client_->options;
    CURL* easy = easy_;

    curl_easy_setopt(easy, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PRIVATE, this);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf_);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Transfer::on_prereq);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, this);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &Transfer::on_open_socket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
    // Connections outlive the transfer that opened them, so their close callback gets the
    // client, not the transfer.
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &HttpClient::Impl::on_close_socket);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, client_);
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
    // Some proxies refuse requests that do not say who sends them.
    static const std::string user_agent = std::string("zelto/") + VERSION;
    curl_easy_setopt(easy, CURLOPT_USERAGENT, user_agent.c_str());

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
        header_list_ = curl_slist_append(header_list_, line.c_str());
    }
    // The body goes as is: no form type guessed by curl, and no "Expect: 100-continue"
    // round trip for larger bodies.
    if (sends_body && find_header(req.headers, "Content-Type") == nullptr)
        header_list_ = curl_slist_append(header_list_, "Content-Type:");
    if (find_header(req.headers, "Expect") == nullptr)
        header_list_ = curl_slist_append(header_list_, "Expect:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list_);
}

void Transfer::start_watchdog() {
    watchdog_ = clock_->make_alarm([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->on_watchdog();
    });
    rearm_watchdog();
}

Clock::TimePoint Transfer::now() const {
    return clock_->now();
}

void Transfer::wake(error_code ec) {
    if (!waiter_) return;
    WaitHandler handler = std::move(*waiter_);
    waiter_.reset();
    // Inside the slot's own handler (cancel()), the slot must not destroy that handler;
    // it is replaced by the coroutine's next operation and only holds a weak pointer.
    if (!cancelling_) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) slot.clear();
    }
    asio::post(executor_, asio::append(std::move(handler), ec));
}

void Transfer::cancel() {
    abort();
    cancelling_ = true;
    wake(asio::error::operation_aborted);
    cancelling_ = false;
}

void Transfer::consumed(std::size_t left) {
    body_pos = body.size() - left;
    if (body_pos == body.size()) {
        body.clear();
        body_pos = 0;
    } else if (body_pos >= COMPACT_AFTER && body_pos >= body.size() / 2) {
        body.erase(0, body_pos);
        body_pos = 0;
    }
}

void Transfer::abort() {
    if (state != State::Running) {
        if (state == State::Done || state == State::Failed) state = State::Aborted;
        return;
    }
    state = State::Aborted;
    if (watchdog_) watchdog_->cancel();
    // Removing an unfinished transfer makes curl close its connection rather than pool it.
    if (client_ != nullptr && in_multi_) client_->remove(*this);
    if (client_ != nullptr) {
        client_->logger->debug("{} {} cancelled", request_.method, loggable_url(request_.url));
    }
}

void Transfer::fail(HttpError failure) {
    if (state != State::Running) return;
    if (watchdog_) watchdog_->cancel();
    if (client_ != nullptr && in_multi_) client_->remove(*this);
    if (client_ != nullptr) {
        client_->logger->debug("{} {} failed: {}", request_.method, loggable_url(request_.url),
                               failure.what());
    }
    error.emplace(std::move(failure));
    state = State::Failed;
    wake(error_code());
}

void Transfer::complete(CURLcode result) {
    if (over_budget_) {
        fail(HttpError::body_too_large(max_body_bytes));
        return;
    }
    if (result != CURLE_OK) {
        long os_errno = 0;
        curl_easy_getinfo(easy_, CURLINFO_OS_ERRNO, &os_errno);
        fail(HttpError::from_curl(result, errbuf_, os_errno));
        return;
    }
    if (watchdog_) watchdog_->cancel();
    if (client_ != nullptr) {
        if (in_multi_) client_->remove(*this);
        client_->logger->debug("{} {} -> {}", request_.method, loggable_url(request_.url),
                               head.status());
    }
    head.body_started();
    state = State::Done;
    wake(error_code());
}

void Transfer::detach_from_client() {
    if (in_multi_) client_->remove(*this);
    client_ = nullptr;
    if (watchdog_) watchdog_->cancel();
    if (state == State::Running) state = State::Aborted;
    wake(asio::error::operation_aborted);
}

void Transfer::resume() {
    if (!paused_ || state != State::Running || !in_multi_) return;
    paused_ = false;
    deadline_.paused(false, now());
    rearm_watchdog();
    // May call on_body at once with the data curl held back; curl then schedules the rest
    // through the timer callback.
    curl_easy_pause(easy_, CURLPAUSE_CONT);
    // Refused there, the bytes end the transfer; curl would only notice on its next turn.
    if (over_budget_) fail(HttpError::body_too_large(max_body_bytes));
}

void Transfer::rearm_watchdog() {
    if (!watchdog_ || state != State::Running) return;
    HttpDeadline::Verdict verdict = deadline_.check(now());
    if (verdict.expired)
        watchdog_->set(now()); // fails from the alarm, outside any curl callback
    else if (verdict.wake_at)
        watchdog_->set(*verdict.wake_at);
    else
        watchdog_->cancel();
}

void Transfer::on_watchdog() {
    if (state != State::Running || client_ == nullptr) return;
    if (deadline_.wants_upload_progress()) {
        curl_off_t total = -1;
        curl_off_t sent = 0;
        curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_UPLOAD_T, &total);
        curl_easy_getinfo(easy_, CURLINFO_SIZE_UPLOAD_T, &sent);
        if (total <= 0 || sent >= total) deadline_.upload_finished(now());
    }
    HttpDeadline::Verdict verdict = deadline_.check(now());
    if (verdict.expired) {
        fail(HttpError::timeout(*verdict.expired));
        return;
    }
    if (verdict.wake_at) watchdog_->set(*verdict.wake_at);
}

size_t Transfer::on_header(char* data, size_t size, size_t count, void* self) {
    auto* transfer = static_cast<Transfer*>(self);
    std::size_t length = size * count;
    transfer->deadline_.received(transfer->now());
    if (length > 0 && transfer->head.feed(std::string_view(data, length)))
        transfer->wake(error_code());
    return length;
}

size_t Transfer::on_body(char* data, size_t size, size_t count, void* self) {
    auto* transfer = static_cast<Transfer*>(self);
    std::size_t length = size * count;
    transfer->deadline_.received(transfer->now());
    transfer->head.body_started();
    std::size_t buffered = transfer->body.size() - transfer->body_pos;
    if (!transfer->unlimited && buffered > 0 && buffered + length > HTTP_PAUSE_THRESHOLD) {
        // curl keeps this data and hands it over again after curl_easy_pause(CONT). A paused
        // transfer waits for our consumer, not for the server.
        transfer->paused_ = true;
        transfer->deadline_.paused(true, transfer->now());
        transfer->rearm_watchdog();
        transfer->wake(error_code());
        return CURL_WRITEFUNC_PAUSE;
    }
    if (transfer->unlimited) {
        // Refusing the bytes makes curl end the transfer; complete() says why. Checked here,
        // not by the reader: one socket read of a compressed body can inflate a thousandfold.
        if (length > transfer->body_budget) {
            transfer->over_budget_ = true;
            return 0;
        }
        transfer->body_budget -= length;
    }
    transfer->body.append(data, length);
    transfer->wake(error_code());
    return length;
}

int Transfer::on_prereq(void* self, char*, char*, int, int) {
    auto* transfer = static_cast<Transfer*>(self);
    transfer->deadline_.sending(transfer->now(), !transfer->request_.body.empty());
    transfer->rearm_watchdog();
    return CURL_PREREQFUNC_OK;
}

curl_socket_t Transfer::on_open_socket(void* self, curlsocktype, curl_sockaddr* address) {
    auto* transfer = static_cast<Transfer*>(self);
    int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd < 0) return CURL_SOCKET_BAD;
    // curl closes some descriptors of its own (resolver wake-ups) without our close callback;
    // a watch left on this number belongs to that old descriptor.
    if (transfer->client_ != nullptr) transfer->client_->forget(fd);
    if (transfer->deadline_.phase() == HttpDeadline::Phase::Queued) {
        transfer->deadline_.connecting();
        transfer->rearm_watchdog();
    }
    return fd;
}

} // namespace zelto::runtime::detail
