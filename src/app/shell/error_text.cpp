/*
 * Turns a caught error into one translated line for the user. Typed checks come first: two HTTP
 * reading limits, and API status errors of 400 or more. Next, the lowercased what() text is
 * matched against keyword groups in order. After that, the demangled type name is matched against
 * HTTP-layer words. Anything left is shown with its own text. The exception_ptr overloads rethrow
 * the error to reach the std::exception inside it.
 */
#include "app/shell/error_text.hpp"

#include "backend/api_error.hpp"
#include "i18n/manager.hpp"
#include "platform/text.hpp"
#include "runtime/http_client.hpp"
#include "runtime/http_error.hpp"

#include <array>
#include <cxxabi.h>
#include <memory>
#include <string_view>
#include <typeinfo>

namespace zelto::app {

using i18n::_;
using i18n::N_;

namespace {

struct TextGroup {
    std::string_view message;
    std::array<std::string_view, 7> words; // empty entries end the list
};

// Checked in this order: the first group with a word in the error's text names the problem.
const std::array<TextGroup, 6> GROUPS = {{
    {N_("Network connection interrupted, please check network and try again"),
     {"remoteprotocolerror", "server disconnected", "peer closed connection", "connection reset",
      "connection refused", "broken pipe"}},
    {N_("Request timeout, please try again later"), {"timeout", "timed out"}},
    {N_("Network connection error, please check network and try again"),
     {"network", "connection", "unreachable", "resolve", "dns", "httperror", "requestserror"}},
    {N_("Server response error, please try again later"), {"http", "status", "response"}},
    {N_("Data format error, please try again later"),
     {"json", "decode", "parse", "invalid", "malformed"}},
    {N_("Authentication failed, please check configuration"),
     {"auth", "unauthorized", "forbidden", "token"}},
}};

// Matched against the lowercased demangled type name once no keyword in the message matched.
constexpr std::array<std::string_view, 3> HTTP_ERROR_TYPES = {"httperror", "httpstatuserror",
                                                              "requesterror"};

// Demangles through the C++ ABI call and frees the buffer with std::free; if demangling fails, the
// mangled name is returned.
std::string type_name(const std::exception& error) {
    const char* mangled = typeid(error).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return status == 0 && demangled ? demangled.get() : mangled;
}

} // namespace

std::string format_error_message(const std::exception& error) {
    if (const auto* http = dynamic_cast<const runtime::HttpError*>(&error)) {
        // Only these two HTTP error kinds get their own message; other kinds fall through to the
        // text checks.
        if (http->kind() == runtime::HttpErrorKind::LineTooLong)
            return _("The server sent a line too long to read; the answer was stopped");
        if (http->kind() == runtime::HttpErrorKind::BodyTooLarge)
            return _("The server's response was too large to read (over {size} MB); it was "
                     "not used",
                     {{"size", std::to_string(runtime::DEFAULT_MAX_BODY_BYTES >> 20)}});
    }
    if (const auto* status = dynamic_cast<const backend::ApiStatusError*>(&error)) {
        // Only status 500 counts as a server error; other codes of 400 or more give "Request
        // failed", and codes below 400 fall through.
        if (status->status_code() == 500)
            return _("Server error: {message}", {{"message", status->message()}});
        if (status->status_code() >= 400)
            return _("Request failed: {message}", {{"message", status->message()}});
    }
    // Example: "Connection timed out" contains none of the first group's phrases but does contain
    // "timed out", so the timeout group wins over the later network group.
    const std::string lowered = platform::to_lower(error.what());
    for (const auto& group : GROUPS)
        for (std::string_view word : group.words)
            if (!word.empty() && lowered.find(word) != std::string::npos) return _(group.message);
    const std::string type = platform::to_lower(type_name(error));
    for (std::string_view word : HTTP_ERROR_TYPES)
        if (type.find(word) != std::string::npos)
            return _("Server response error, please try again later");
    return _("Error processing command: {error}", {{"error", error.what()}});
}

// Rethrows to recover the exception's type; anything that is not a std::exception is shown as
// "unknown error".
std::string format_error_message(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return format_error_message(e);
    } catch (...) {
        return _("Error processing command: {error}", {{"error", "unknown error"}});
    }
}

std::string error_what(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

} // namespace zelto::app
