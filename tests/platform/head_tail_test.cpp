// Cutting a long text to its start and end in bounded memory.
#include "platform/head_tail.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace zelto::platform {
namespace {

struct Expected {
    std::string head;
    std::uint64_t skipped;
    std::string tail;
};

void expect_kept(const HeadTail& kept, const Expected& expected) {
    EXPECT_EQ(kept.head, expected.head);
    EXPECT_EQ(kept.skipped, expected.skipped);
    EXPECT_EQ(kept.tail, expected.tail);
}

TEST(HeadTail, KeepsTheStartAndTheEndAndCountsWhatFellBetween) {
    struct Case {
        std::string name;
        std::string text;
        Expected expected; // with a head of 4 bytes and a tail of 3
    };
    const std::string e_acute = "\xc3\xa9"; // é, two bytes
    const std::vector<Case> cases = {
        {"empty", "", {"", 0, ""}},
        {"shorter than the head", "abc", {"abc", 0, ""}},
        {"head and tail exactly", "abcdefg", {"abcd", 0, "efg"}},
        {"one byte too many", "abcdefgh", {"abcd", 1, "fgh"}},
        {"long", "0123456789abcdef", {"0123", 9, "def"}},
        // The character across the head's end is dropped whole and counted.
        {"character across the head's end", "abc" + e_acute + "0123456789", {"abc", 9, "789"}},
        // ... and so is the one across the tail's start.
        {"character across the tail's start", "0123456789" + e_acute + "xy", {"0123", 8, "xy"}},
        // Nothing is cut: a character across the parts' seam stays whole.
        {"character across an uncut seam", "abc" + e_acute + "xy", {"abc\xc3", 0, "\xa9xy"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HeadTail kept = cut_head_tail(c.text, 4, 3);
        expect_kept(kept, c.expected);
        EXPECT_EQ(kept.total(), c.text.size());
    }
}

TEST(HeadTail, PiecesOfAnySizeGiveWhatTheWholeTextGives) {
    std::string text;
    for (int i = 0; i < 5000; ++i)
        text += "line " + std::to_string(i) + " \xe4\xb8\xad\n"; // a three-byte character per line
    const HeadTail whole = cut_head_tail(text, 1000, 3000);
    for (std::size_t piece : {1u, 7u, 999u, 1000u, 4096u, 100000u}) {
        SCOPED_TRACE(piece);
        HeadTailBuffer buffer(1000, 3000);
        for (std::size_t at = 0; at < text.size(); at += piece)
            buffer.append(std::string_view(text).substr(at, piece));
        expect_kept(buffer.result(), {whole.head, whole.skipped, whole.tail});
        EXPECT_EQ(buffer.total(), text.size());
    }
    EXPECT_EQ(whole.head, text.substr(0, whole.head.size()));
    EXPECT_EQ(whole.tail, text.substr(text.size() - whole.tail.size()));
    EXPECT_LE(whole.head.size(), 1000u);
    EXPECT_GE(whole.head.size(), 998u);
}

} // namespace
} // namespace zelto::platform
