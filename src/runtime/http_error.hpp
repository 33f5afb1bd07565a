#pragma once

#include <cstddef>
#include <curl/curl.h>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zelto::runtime {

// What went wrong with a transfer, coarse enough for callers to choose a message or a retry.
// Cancellation is not among them: a cancelled request ends with asio's operation_aborted.
enum class HttpErrorKind {
    ConnectRefused,   // nothing listens on the port
    Connect,          // other failures to connect: unreachable network or host, reset
    Timeout,          // connect, overall, read, write or pool-wait limit reached
    Dns,              // host or proxy name not resolved
    Tls,              // handshake, certificate or verification failure
    Protocol,         // the server broke HTTP: garbled reply, truncated body, bad encoding
    Network,          // the connection failed while sending or receiving
    TooManyRedirects, // the redirect limit was reached
    LineTooLong,      // a body line went past the client's limit
    BodyTooLarge,     // a body read whole went past the client's limit
    InvalidRequest,   // malformed URL, unsupported scheme, bad option
    Other,
};

std::string_view to_string(HttpErrorKind kind);

// A failed transfer. what() holds curl's own words (its error string, the detail of its error
// buffer and, for connection failures, the system's text such as "Connection refused"), so
// callers that classify by text keep working.
class HttpError : public std::runtime_error {
public:
    HttpError(HttpErrorKind kind, CURLcode code, std::string curl_message, const std::string& what);

    // Classifies a curl result. `errbuf` is CURLOPT_ERRORBUFFER (may be null or empty);
    // `os_errno` is CURLINFO_OS_ERRNO, which tells a refused connection from others.
    static HttpError from_curl(CURLcode code, const char* errbuf, long os_errno = 0);

    // A limit enforced by this client rather than by curl (read, write or pool wait).
    static HttpError timeout(std::string message);
    // A body line longer than `limit` bytes: the transfer was ended.
    static HttpError line_too_long(std::size_t limit);
    // A body read whole that grew past `limit` bytes (after decoding): the transfer was ended.
    static HttpError body_too_large(std::size_t limit);
    // A request that cannot be sent as given (a header value holding a line break).
    static HttpError invalid_request(std::string message);

    HttpErrorKind kind() const { return kind_; }
    CURLcode curl_code() const { return code_; }
    // The error buffer's text when curl filled it, else curl's generic text for the code.
    const std::string& curl_message() const { return curl_message_; }

private:
    HttpErrorKind kind_;
    CURLcode code_;
    std::string curl_message_;
};

} // namespace zelto::runtime
