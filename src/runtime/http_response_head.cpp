/*
 * Builds a response's status and headers from the header lines curl passes one by one. Each status
 * line starts a new head. A blank line closes it, and the head becomes final unless it is 1xx or a
 * redirect curl will follow. Once it is final, feed ignores later lines.
 */
#include "runtime/http_response_head.hpp"

#include "platform/text.hpp"

#include <algorithm>

namespace zelto::runtime {

namespace {

bool is_followed_redirect(long status) {
    return status == 300 || status == 301 || status == 302 || status == 303 || status == 307 ||
           status == 308;
}

// The three digits after "HTTP/x "; 0 when they are not digits.
long status_of(std::string_view status_line) {
    std::size_t space = status_line.find(' ');
    if (space == std::string_view::npos) return 0;
    long status = 0;
    // Reads at most three digits: "HTTP/1.1 404 Not Found" gives 404, while "HTTP/2 20x" stops at
    // x and gives 20.
    for (char c : status_line.substr(space + 1, 3)) {
        if (c < '0' || c > '9') break;
        status = status * 10 + (c - '0');
    }
    return status;
}

} // namespace

const std::string* find_header(const Headers& headers, std::string_view name) {
    auto it = std::find_if(headers.begin(), headers.end(), [&](const auto& header) {
        return platform::iequals(header.first, name);
    });
    return it == headers.end() ? nullptr : &it->second;
}

bool ResponseHead::feed(std::string_view raw) {
    if (final_) return false; // trailers
    std::string_view line = platform::trim(raw);
    if (line.starts_with("HTTP/")) {
        headers_.clear();
        status_ = status_of(line);
        return false;
    }
    if (line.empty()) {
        // A 3xx without a Location header counts as final here.
        bool redirected = follow_redirects_ && is_followed_redirect(status_) &&
                          find_header(headers_, "Location") != nullptr;
        final_ = status_ >= 200 && !redirected;
        return final_;
    }
    // Tested on raw, since trim has already removed the leading blank that marks a folded line.
    if ((raw.front() == ' ' || raw.front() == '\t') && !headers_.empty()) {
        // A folded line continues the value before it.
        std::string& value = headers_.back().second;
        value += ' ';
        value += line;
        return false;
    }
    std::size_t colon = line.find(':');
    // Lines without a colon are skipped.
    if (colon == std::string_view::npos) return false;
    headers_.emplace_back(std::string(platform::trim(line.substr(0, colon))),
                          std::string(platform::trim(line.substr(colon + 1))));
    return false;
}

} // namespace zelto::runtime
