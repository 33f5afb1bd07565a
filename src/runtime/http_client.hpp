#pragma once

// An asynchronous HTTP client for the program's one io_context.
//
// curl's multi interface does the HTTP work; the io_context does the waiting: curl tells us
// which sockets and which timeout it cares about, and asio handlers (never curl's own
// callbacks) call back into curl when a socket is ready or the timer fires. No threads, no
// locks.
//
// Cancellation: every awaitable here honours the cancellation slot of the awaiting coroutine.
// A cancelled await removes the transfer from curl at once (its connection is closed, not
// pooled) and the coroutine resumes with boost::system::system_error(operation_aborted).
// Failures raise HttpError; a response with any status, 4xx and 5xx included, is not a
// failure. Every request says who sends it ("User-Agent: zelto/<version>") unless it names
// itself, and a header value holding CR, LF or NUL is refused before anything is sent.
//
// The work is split: http_multi.* drives curl's multi handle on the loop, http_transfer.*
// is one request, and the decisions that need no I/O stand apart as plain code with tests
// of their own (http_response_head.*, http_deadline.*, line_splitter.*).

#include "runtime/clock.hpp"
#include "runtime/http_error.hpp"
#include "runtime/http_response_head.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelto::runtime {

namespace asio = boost::asio;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    Headers headers;  // sent in this order; an empty value sends "Name:" with nothing after it
    std::string body; // sent as is, for any method; set Content-Type in `headers`
    std::optional<std::chrono::milliseconds> timeout; // limit for the whole exchange
};

struct HttpResponse {
    long status = 0;
    Headers headers; // of the last response, after the redirects followed and 1xx
    std::string body;
};

// The default limit of a whole response body: far above any answer of the APIs spoken here.
inline constexpr std::size_t DEFAULT_MAX_BODY_BYTES = std::size_t{8} << 20;

struct HttpClientOptions {
    // Name resolution and connection set-up, TLS included (curl's CONNECTTIMEOUT).
    std::chrono::milliseconds connect_timeout{10000};
    // Once a connection is ready, the whole request must have been handed over within this.
    std::chrono::milliseconds write_timeout{30000};
    // How long a request may wait for a free connection when max_connections are busy.
    std::chrono::milliseconds pool_timeout{30000};
    // Longest silence from the server once the request is sent (waiting for the headers or
    // between body bytes); nullopt means no limit. Time the consumer spends not reading does
    // not count.
    std::optional<std::chrono::milliseconds> read_timeout;
    bool verify_tls = true; // against the system trust store
    long max_connections = 8;
    bool follow_redirects = true;
    long max_redirects = 20;
    // Longest body line next_line() returns; a longer one ends the transfer with
    // HttpErrorKind::LineTooLong instead of filling the memory.
    std::size_t max_line_bytes = std::size_t{8} << 20;
    // Longest body read whole (request(), read_all()), counted after content decoding: a few
    // megabytes of gzip can inflate to gigabytes. A longer one ends the transfer with
    // HttpErrorKind::BodyTooLarge.
    std::size_t max_body_bytes = DEFAULT_MAX_BODY_BYTES;
    // The watchdog's time source; null: the steady clock with asio timers.
    std::shared_ptr<Clock> clock;
};

namespace detail {
class Transfer;
}

// A response whose status and headers have arrived and whose body is still coming. Destroying
// it while the body is still coming aborts the transfer and closes its connection.
class HttpStream {
public:
    explicit HttpStream(std::shared_ptr<detail::Transfer> transfer);
    ~HttpStream();
    HttpStream(const HttpStream&) = delete;
    HttpStream& operator=(const HttpStream&) = delete;

    long status() const;
    const Headers& headers() const;

    // The next body line without its end (LF, CR LF or CR); nullopt once the body is over.
    // Lines already received are delivered before an error that came after them is raised.
    asio::awaitable<std::optional<std::string>> next_line();

    // The rest of the body as raw bytes (after the last line next_line returned), at most the
    // client's max_body_bytes in all.
    asio::awaitable<std::string> read_all();

private:
    std::shared_ptr<detail::Transfer> transfer_;
};

// One pool of connections (one curl multi handle) for any number of concurrent requests.
// Must be used, and destroyed, on the thread that runs its executor.
class HttpClient {
public:
    explicit HttpClient(asio::any_io_executor executor, HttpClientOptions options = {});
    ~HttpClient(); // aborts what is still running: its awaiters get operation_aborted
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // The whole response.
    asio::awaitable<HttpResponse> request(HttpRequest request);

    // Completes once the final status and headers are in; the body follows through the stream.
    asio::awaitable<std::unique_ptr<HttpStream>> open(HttpRequest request);

    class Impl;

private:
    std::shared_ptr<Impl> impl_;
};

// Whether `value` can go into a header line: a CR or LF would end the line early and let the
// rest pass as a header of its own, and curl would send either as given; NUL cuts it short.
bool is_sendable_header_value(std::string_view value);

// Body bytes buffered per transfer before curl is told to pause reading from the socket.
inline constexpr std::size_t HTTP_PAUSE_THRESHOLD = std::size_t{1} << 20;

} // namespace zelto::runtime
