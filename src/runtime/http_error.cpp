/*
 * Maps curl's result codes to the coarser HttpErrorKind, and builds HttpError messages both for
 * curl failures and for the limits the client enforces itself. from_curl joins curl's generic text
 * for the code with the detail from the error buffer and, for connect failures, the errno text. It
 * then adds words such as "connection refused" or "SSL" that callers search for. The factories for
 * timeouts, long lines, large bodies and invalid requests give each error a fitting CURLcode as
 * well.
 */
#include "runtime/http_error.hpp"

#include <cerrno>
#include <cstring>

namespace zelto::runtime {

namespace {

// The detail text is checked as well as the errno, so a refusal is still recognised when curl
// gives no errno but names it.
HttpErrorKind kind_of(CURLcode code, long os_errno, std::string_view detail) {
    switch (code) {
    case CURLE_COULDNT_CONNECT:
        // curl 7.88 says "Couldn't connect to server" for every connect failure; the
        // socket's errno tells a refusal apart.
        if (os_errno == ECONNREFUSED || detail.find("refused") != std::string_view::npos) {
            return HttpErrorKind::ConnectRefused;
        }
        return HttpErrorKind::Connect;
    case CURLE_OPERATION_TIMEDOUT:
        return HttpErrorKind::Timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return HttpErrorKind::Dns;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
        return HttpErrorKind::Tls;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_RANGE_ERROR:
        return HttpErrorKind::Protocol;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
        return HttpErrorKind::Network;
    case CURLE_TOO_MANY_REDIRECTS:
        return HttpErrorKind::TooManyRedirects;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_NOT_BUILT_IN:
        return HttpErrorKind::InvalidRequest;
    // Any code not listed here becomes Other.
    default:
        return HttpErrorKind::Other;
    }
}

} // namespace

std::string_view to_string(HttpErrorKind kind) {
    switch (kind) {
    case HttpErrorKind::ConnectRefused:
        return "connection refused";
    case HttpErrorKind::Connect:
        return "connect error";
    case HttpErrorKind::Timeout:
        return "timeout";
    case HttpErrorKind::Dns:
        return "name resolution error";
    case HttpErrorKind::Tls:
        return "TLS error";
    case HttpErrorKind::Protocol:
        return "protocol error";
    case HttpErrorKind::Network:
        return "network error";
    case HttpErrorKind::TooManyRedirects:
        return "too many redirects";
    case HttpErrorKind::LineTooLong:
        return "line too long";
    case HttpErrorKind::BodyTooLarge:
        return "response too large";
    case HttpErrorKind::InvalidRequest:
        return "invalid request";
    case HttpErrorKind::Other:
        break;
    }
    // Reached for Other and for any value outside the enumerators.
    return "HTTP error";
}

HttpError::HttpError(HttpErrorKind kind, CURLcode code, std::string curl_message,
                     const std::string& what)
    : std::runtime_error(what)
    , kind_(kind)
    , code_(code)
    , curl_message_(std::move(curl_message)) {}

HttpError HttpError::from_curl(CURLcode code, const char* errbuf, long os_errno) {
    // curl_easy_strerror goes through the loader, so without libcurl this gives "libcurl is not
    // available".
    std::string generic = curl_easy_strerror(code);
    std::string detail = errbuf != nullptr ? std::string(errbuf) : std::string();
    // Trailing CR and LF are stripped so that the detail can be compared with the generic text and
    // joined on one line.
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r'))
        detail.pop_back();
    HttpErrorKind kind = kind_of(code, os_errno, detail);

    std::string what = generic;
    // The detail is added only when it differs from the generic text, so identical texts appear
    // once.
    if (!detail.empty() && detail != generic) what += ": " + detail;
    if (os_errno != 0 &&
        (kind == HttpErrorKind::ConnectRefused || kind == HttpErrorKind::Connect)) {
        what += " (" + std::string(std::strerror(static_cast<int>(os_errno))) + ")";
    }
    // Callers look for these words; curl's texts do not always carry them.
    if (kind == HttpErrorKind::ConnectRefused && what.find("refused") == std::string::npos) {
        what += " (connection refused)";
    }
    if (kind == HttpErrorKind::Tls && what.find("SSL") == std::string::npos) {
        what = "SSL error: " + what;
    }
    // curl_message keeps the most specific text: the detail when curl filled the buffer, else the
    // generic one.
    return HttpError(kind, code, detail.empty() ? generic : detail, what);
}

HttpError HttpError::timeout(std::string message) {
    // what() starts with curl's own timeout text, so a timeout from the watchdog reads like one
    // curl reported; curl_message holds only the limit's description.
    std::string what = std::string(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)) + ": " + message;
    return HttpError(HttpErrorKind::Timeout, CURLE_OPERATION_TIMEDOUT, std::move(message), what);
}

namespace {

std::string size_text(std::size_t bytes) {
    constexpr std::size_t MB = std::size_t{1} << 20;
    // Exact multiples of 1 << 20 read as MB: 8 << 20 gives "8 MB", 1000 gives "1000 bytes".
    return bytes % MB == 0 ? std::to_string(bytes / MB) + " MB" : std::to_string(bytes) + " bytes";
}

} // namespace

HttpError HttpError::line_too_long(std::size_t limit) {
    std::string message =
        "a line of the response is longer than " + size_text(limit) + ": the transfer was ended";
    // CURLE_WRITE_ERROR marks a transfer ended from this side; the one message serves as both the
    // curl message and what().
    return HttpError(HttpErrorKind::LineTooLong, CURLE_WRITE_ERROR, message, message);
}

HttpError HttpError::body_too_large(std::size_t limit) {
    std::string message = "response too large: more than " + size_text(limit) +
                          " after decoding; the transfer was ended";
    return HttpError(HttpErrorKind::BodyTooLarge, CURLE_WRITE_ERROR, message, message);
}

HttpError HttpError::invalid_request(std::string message) {
    return HttpError(HttpErrorKind::InvalidRequest, CURLE_BAD_FUNCTION_ARGUMENT, message, message);
}

} // namespace zelto::runtime
