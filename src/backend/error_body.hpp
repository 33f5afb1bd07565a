#pragma once

// Turning what a server answered instead of the expected reply into the text of one message.

#include "runtime/http_client.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zelto::backend {

// Longest error text taken from a body, in bytes.
inline constexpr std::size_t MAX_ERROR_TEXT = 500;

// The body of an error answer as text: valid UTF-8 (malformed bytes replaced), an HTML page
// (a proxy's error page) reduced to "HTTP <status>: <title>" or its first line of text
// instead of markup, and at most MAX_ERROR_TEXT bytes, never cut inside a character.
std::string error_body_text(long status, std::string_view body);

// An HTML page's title, or its first line of text when it has no title; absent when `body`
// is no HTML page.
std::optional<std::string> html_page_summary(std::string_view body);

// For a 3xx answer (a redirect that was not followed): the message naming its status and
// where it points; absent for other statuses.
std::optional<std::string> redirect_message(long status, const runtime::Headers& headers);

// The message for a key or token that cannot go into a header (it holds CR, LF or NUL after
// its surrounding white space was removed). Names the setting, never the value.
std::string unsendable_setting_message(std::string_view setting);

// Whether a key can go into a header at all: the HTTP client's own rule.
using runtime::is_sendable_header_value;

} // namespace zelto::backend
