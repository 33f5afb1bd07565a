#pragma once

// The status and headers of a response, read from the header lines curl hands over one at a
// time. No I/O: lines go in, the head comes out.
//
// curl passes every response it reads, not only the last: the heads of 1xx answers and of
// the redirects it follows come first, each ended by a blank line. Only the head after which
// the body starts counts; once it is complete, later lines (trailers) change nothing.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelto::runtime {

using Headers = std::vector<std::pair<std::string, std::string>>;

class ResponseHead {
public:
    // `follow_redirects`: whether curl goes on to the Location of a 3xx answer, which then
    // is not the final head.
    explicit ResponseHead(bool follow_redirects)
        : follow_redirects_(follow_redirects) {}

    // One header line, its line end included or not. Returns true when this line completed
    // the final head.
    bool feed(std::string_view line);

    // The body has started: whatever head came last is the final one.
    void body_started() { final_ = true; }

    long status() const { return status_; }
    const Headers& headers() const { return headers_; }
    bool final() const { return final_; }

private:
    bool follow_redirects_;
    long status_ = 0;
    Headers headers_;
    bool final_ = false;
};

// The first header named `name` (compared without case), or nullptr.
const std::string* find_header(const Headers& headers, std::string_view name);

} // namespace zelto::runtime
