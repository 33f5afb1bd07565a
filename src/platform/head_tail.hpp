#pragma once

// The start and the end of a text of any length, kept in bounded memory: what a long
// output or a piped file is cut to before it goes into a request.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelto::platform {

// What is kept: `head`, then `skipped` bytes left out, then `tail`. Both parts end and start
// on UTF-8 character boundaries; the bytes of a character cut in two count as skipped.
struct HeadTail {
    std::string head;
    std::uint64_t skipped = 0;
    std::string tail;

    std::uint64_t total() const { return head.size() + skipped + tail.size(); }
};

// Takes the bytes of a text piece by piece and keeps its first `head_limit` and last
// `tail_limit` bytes. Memory stays below head_limit + 2 * tail_limit whatever the length.
class HeadTailBuffer {
public:
    HeadTailBuffer(std::size_t head_limit, std::size_t tail_limit);

    void append(std::string_view bytes);
    std::uint64_t total() const { return total_; }
    HeadTail result() const;

private:
    std::size_t head_limit_;
    std::size_t tail_limit_;
    std::string head_;
    std::string tail_; // the latest bytes after the head, trimmed to tail_limit_ in batches
    std::uint64_t total_ = 0;
};

// `text` cut to its first `head_limit` and last `tail_limit` bytes.
HeadTail cut_head_tail(std::string_view text, std::size_t head_limit, std::size_t tail_limit);

} // namespace zelto::platform
