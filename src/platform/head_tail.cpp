/*
 * Keeps the start and end of a byte stream that arrives in pieces. append fills the head up to its
 * limit and feeds every later byte into a tail that is trimmed only in batches. result cuts the
 * tail to its last tail_limit bytes, and when a gap lies between the parts it drops any UTF-8
 * character split at either edge. cut_head_tail runs a whole text through one buffer.
 */
#include "platform/head_tail.hpp"

#include "platform/utf8.hpp"

#include <algorithm>

namespace zelto::platform {

namespace {

// `text` without a character it ends inside.
std::string_view without_cut_character(std::string_view text) {
    // Steps back over at most three trailing continuation bytes to where the last sequence may
    // start; a text of only such bytes comes back unchanged.
    std::size_t lead = text.size();
    while (lead > 0 && text.size() - lead < 3 && is_continuation_byte(text[lead - 1]))
        --lead;
    if (lead == 0) return text;
    --lead;
    // Only a sequence cut off by the end of the text is dropped: head "a\xE2\x82" gives "a".
    return utf8_sequence_at(text, lead).truncated ? text.substr(0, lead) : text;
}

} // namespace

HeadTailBuffer::HeadTailBuffer(std::size_t head_limit, std::size_t tail_limit)
    : head_limit_(head_limit)
    , tail_limit_(tail_limit) {}

void HeadTailBuffer::append(std::string_view bytes) {
    total_ += bytes.size();
    // Once the head is full, into_head is 0 and the whole piece goes to the tail.
    const std::size_t into_head = std::min(bytes.size(), head_limit_ - head_.size());
    head_.append(bytes.substr(0, into_head));
    bytes.remove_prefix(into_head);
    // A piece at least tail_limit long replaces the tail with its own last tail_limit bytes.
    if (bytes.size() >= tail_limit_) {
        tail_.assign(bytes.substr(bytes.size() - tail_limit_));
        return;
    }
    tail_.append(bytes);
    // Trimming only once the tail holds twice its limit keeps appends linear.
    if (tail_.size() >= 2 * tail_limit_) tail_.erase(0, tail_.size() - tail_limit_);
}

HeadTail HeadTailBuffer::result() const {
    HeadTail kept;
    std::string_view tail = tail_;
    if (tail.size() > tail_limit_) tail.remove_prefix(tail.size() - tail_limit_);
    // between counts bytes that neither part holds: with limits 4 and 4 and 10 bytes appended, the
    // tail holds 6, is cut to 4, and between is 2.
    const std::uint64_t between = total_ - head_.size() - tail.size();
    kept.head = head_;
    if (between > 0) {
        // A character cut in two at either side of the gap is left out whole.
        kept.head = std::string(without_cut_character(head_));
        while (!tail.empty() && is_continuation_byte(tail.front()))
            tail.remove_prefix(1);
    }
    kept.tail = std::string(tail);
    // Recomputed so that the bytes of dropped characters count as skipped and total() still equals
    // the bytes appended.
    kept.skipped = total_ - kept.head.size() - kept.tail.size();
    return kept;
}

HeadTail cut_head_tail(std::string_view text, std::size_t head_limit, std::size_t tail_limit) {
    HeadTailBuffer buffer(head_limit, tail_limit);
    buffer.append(text);
    return buffer.result();
}

} // namespace zelto::platform
