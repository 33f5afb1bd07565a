#include "runtime/line_splitter.hpp"

#include <algorithm>
#include <cstring>

namespace zelto::runtime {

namespace {

// Position of the first CR or LF. Scans in windows so that memchr (vectorised) does the work
// while a stream of lone CRs, or a long buffer whose first LF is far away, stays linear.
std::size_t find_line_end(const char* data, std::size_t size) {
    constexpr std::size_t window = 512;
    for (std::size_t offset = 0; offset < size; offset += window) {
        const char* start = data + offset;
        std::size_t length = std::min(window, size - offset);
        auto* lf = static_cast<const char*>(std::memchr(start, '\n', length));
        std::size_t before_lf = lf ? static_cast<std::size_t>(lf - start) : length;
        if (auto* cr = static_cast<const char*>(std::memchr(start, '\r', before_lf))) {
            return static_cast<std::size_t>(cr - data);
        }
        if (lf) return static_cast<std::size_t>(lf - data);
    }
    return std::string_view::npos;
}

} // namespace

bool LineSplitter::next(std::string_view& input, std::string& line) {
    if (overflowed_) return false;
    if (after_cr_ && !input.empty()) {
        after_cr_ = false;
        if (input.front() == '\n') input.remove_prefix(1);
    }
    std::size_t end = find_line_end(input.data(), input.size());
    std::size_t length = end == std::string_view::npos ? input.size() : end;
    if (length > max_line_ - partial_.size()) {
        overflowed_ = true;
        return false;
    }
    if (end == std::string_view::npos) {
        partial_.append(input);
        input = {};
        return false;
    }
    if (partial_.empty()) {
        line.assign(input.data(), end);
    } else {
        partial_.append(input.data(), end);
        line.swap(partial_);
        partial_.clear();
    }
    if (input[end] == '\r') {
        // The LF of a CR LF may be the next byte here or the first byte of the next chunk.
        if (end + 1 < input.size()) {
            if (input[end + 1] == '\n') ++end;
        } else {
            after_cr_ = true;
        }
    }
    input.remove_prefix(end + 1);
    return true;
}

std::vector<std::string> LineSplitter::feed(std::string_view chunk) {
    std::vector<std::string> lines;
    std::string line;
    while (next(chunk, line))
        lines.push_back(std::move(line));
    return lines;
}

std::optional<std::string> LineSplitter::finish() {
    after_cr_ = false;
    if (partial_.empty()) return std::nullopt;
    std::string last;
    last.swap(partial_);
    return last;
}

std::string LineSplitter::take_partial() {
    std::string bytes;
    bytes.swap(partial_);
    return bytes;
}

} // namespace zelto::runtime
