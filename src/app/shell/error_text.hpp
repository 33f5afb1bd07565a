#pragma once

// The one line of text a failed request shows to the user.

#include <exception>
#include <string>

namespace zelto::app {

// An error with an HTTP status of 400 or more and a message gives "Server error: …" (500) or
// "Request failed: …"; otherwise the error's text is searched for words that tell network,
// timeout, server, format and authentication problems apart, in that order; errors of the
// HTTP layer fall back to the server response message; anything else is shown with its text.
std::string format_error_message(const std::exception_ptr& error);
std::string format_error_message(const std::exception& error);

// The error's own text (what()), for messages that quote it; "unknown error" for what is no
// std::exception.
std::string error_what(const std::exception_ptr& error);

} // namespace zelto::app
