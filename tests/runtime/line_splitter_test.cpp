/*
 * Checks LineSplitter, which cuts bytes arriving in chunks into lines ended by LF, CR or CR LF.
 * The unterminated rest comes back from finish(). The main table runs each input through every
 * chunking made by chunkings(), so any result that depends on where a chunk is cut fails there.
 * Further tests cover a line of a mebibyte, the pull form next() with take_partial() and
 * after_cr(), a length limit that stops the splitter, and linear time over many short lines in one
 * chunk.
 */
#include "runtime/line_splitter.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace zelto::runtime {
namespace {

// Everything one splitter produced: the lines given to the callback, and then what finish()
// returned.
struct Split {
    std::vector<std::string> lines;
    std::optional<std::string> last;
};

// Feeds every chunk to one splitter, collecting each completed line, then takes finish()'s
// leftover. The table shows finish() gives nullopt whenever the input ended on a line end,
// including on a lone CR.
Split split(const std::vector<std::string_view>& chunks) {
    LineSplitter splitter;
    Split out;
    for (std::string_view chunk : chunks) {
        splitter.feed(chunk, [&](std::string_view line) { out.lines.emplace_back(line); });
    }
    out.last = splitter.finish();
    return out;
}

// Every way the same bytes can arrive: whole, cut once at each position, cut twice at each
// pair of positions, one byte at a time, and one byte at a time with empty chunks between.
std::vector<std::vector<std::string_view>> chunkings(std::string_view input) {
    // The input as a single chunk comes first.
    std::vector<std::vector<std::string_view>> all{{input}};
    for (std::size_t i = 0; i <= input.size(); ++i) {
        // i runs up to and including the size, so one of the two pieces may be empty.
        all.push_back({input.substr(0, i), input.substr(i)});
        // j starts at i, so the middle piece may be empty too. For a two-byte input such as "a\r"
        // this yields 1 whole + 3 single cuts + 6 double cuts + 2 byte-wise forms, 12 chunkings in
        // all.
        for (std::size_t j = i; j <= input.size(); ++j) {
            all.push_back({input.substr(0, i), input.substr(i, j - i), input.substr(j)});
        }
    }
    std::vector<std::string_view> bytes;
    // Starts with an empty chunk and puts one after every byte, so empty feeds come before,
    // between and after the bytes.
    std::vector<std::string_view> bytes_and_empties{""};
    for (std::size_t i = 0; i < input.size(); ++i) {
        bytes.push_back(input.substr(i, 1));
        bytes_and_empties.push_back(input.substr(i, 1));
        bytes_and_empties.push_back("");
    }
    all.push_back(bytes);
    all.push_back(bytes_and_empties);
    return all;
}

struct Case {
    std::string_view input;
    std::vector<std::string> lines;
    std::optional<std::string> last;
};

TEST(LineSplitterTest, SameLinesForEveryChunking) {
    // CR LF counts as one line end, so "a\r\n\nb" gives "a" and one empty line. In "a\r\r\nb" the
    // first CR ends "a" and the CR LF after it ends one empty line. A CR at the very end completes
    // its line at once, so "a\r" leaves nothing for finish().
    const std::vector<Case> cases{
        {"", {}, std::nullopt},
        {"a\nb\n", {"a", "b"}, std::nullopt},
        {"a\r\nb", {"a"}, "b"},
        {"a\rb", {"a"}, "b"},
        {"a\r", {"a"}, std::nullopt},
        {"\r\n\r\n", {"", ""}, std::nullopt},
        {"\n\n", {"", ""}, std::nullopt},
        {"\r\r", {"", ""}, std::nullopt},
        {"a\n\rb", {"a", ""}, "b"},
        {"a\r\r\nb", {"a", ""}, "b"},
        {"a\r\n\nb", {"a", ""}, "b"},
        {"no end", {}, "no end"},
        {"data: {\"x\":1}\r\n\r\ndata: [DONE]\r\n\r\n",
         {"data: {\"x\":1}", "", "data: [DONE]", ""},
         std::nullopt},
        {"mixed\r\nends\nhere\rdone", {"mixed", "ends", "here"}, "done"},
        {"caf\xc3\xa9\n\xe4\xbd\xa0\xe5\xa5\xbd", {"caf\xc3\xa9"}, "\xe4\xbd\xa0\xe5\xa5\xbd"},
    };
    for (const Case& c : cases) {
        for (const auto& chunks : chunkings(c.input)) {
            Split got = split(chunks);
            // Shows the chunking in brackets in the failure message, so the failing cut can be
            // seen.
            std::string shape;
            for (std::string_view chunk : chunks)
                shape += "[" + std::string(chunk) + "]";
            // ASSERT stops at the first failing chunking instead of reporting the same fault for
            // hundreds of others.
            ASSERT_EQ(got.lines, c.lines) << "input " << testing::PrintToString(c.input) << " as "
                                          << testing::PrintToString(shape);
            ASSERT_EQ(got.last, c.last) << "input " << testing::PrintToString(c.input) << " as "
                                        << testing::PrintToString(shape);
        }
    }
}

TEST(LineSplitterTest, MegabyteLineInOddChunks) {
    // 2^20 = 1,048,576 bytes of one line.
    std::string line(1 << 20, 'x');
    // A letter every 997 bytes keeps the content from being all one byte, so a piece out of place
    // changes the line.
    for (std::size_t i = 0; i < line.size(); i += 997)
        line[i] = static_cast<char>('a' + i % 26);
    // The empty end means no line end at all: the line and "next" then run together into
    // finish()'s leftover.
    for (std::string_view end : {"\r\n", "\n", "\r", ""}) {
        std::string input = line + std::string(end) + "next";
        std::vector<std::string_view> chunks;
        // 4093 does not divide the line, so some cut falls between CR and LF for one of the
        // offsets below.
        for (std::size_t offset : {0, 1, 2}) {
            chunks.clear();
            std::string_view rest(input);
            // The first chunk holds 0, 1 or 2 bytes, possibly none, which shifts every later
            // 4093-byte cut.
            chunks.push_back(rest.substr(0, offset));
            rest.remove_prefix(offset);
            while (!rest.empty()) {
                chunks.push_back(rest.substr(0, 4093));
                // std::min keeps the last, shorter chunk from removing more than remains.
                rest.remove_prefix(std::min<std::size_t>(4093, rest.size()));
            }
            Split got = split(chunks);
            if (end.empty()) {
                EXPECT_TRUE(got.lines.empty());
                EXPECT_EQ(got.last, line + "next");
            } else {
                ASSERT_EQ(got.lines.size(), 1u) << testing::PrintToString(end);
                // EXPECT_TRUE on == keeps gtest from printing both megabyte strings on failure.
                EXPECT_TRUE(got.lines[0] == line) << testing::PrintToString(end);
                EXPECT_EQ(got.last, "next");
            }
        }
    }
}

// next() takes bytes from the front of input up to and including one line end and returns true
// with the line. Without a line end it takes the rest into the splitter and returns false.
// take_partial() then hands over that rest, which leaves nothing for finish().
TEST(LineSplitterTest, PullFormStopsAfterEachLine) {
    LineSplitter splitter;
    std::string_view input = "one\r\ntwo\rthree";
    std::string line;
    ASSERT_TRUE(splitter.next(input, line));
    EXPECT_EQ(line, "one");
    EXPECT_EQ(input, "two\rthree");
    ASSERT_TRUE(splitter.next(input, line));
    EXPECT_EQ(line, "two");
    EXPECT_EQ(input, "three");
    EXPECT_FALSE(splitter.next(input, line));
    EXPECT_TRUE(input.empty());
    EXPECT_EQ(splitter.take_partial(), "three");
    EXPECT_EQ(splitter.finish(), std::nullopt);
}

// After a trailing CR the line is already given and after_cr() is true. The LF arriving in the
// next input is consumed as the second half of that CR LF rather than read as an empty line, and
// after_cr() turns false.
TEST(LineSplitterTest, RemembersCrForRawReaders) {
    LineSplitter splitter;
    std::string_view input = "head\r";
    std::string line;
    ASSERT_TRUE(splitter.next(input, line));
    EXPECT_TRUE(splitter.after_cr());
    EXPECT_EQ(splitter.take_partial(), "");
    input = "\nrest";
    EXPECT_FALSE(splitter.next(input, line));
    EXPECT_FALSE(splitter.after_cr());
    EXPECT_EQ(splitter.take_partial(), "rest");
}

// With a limit of four bytes, a line of exactly four passes and a fifth byte overflows even before
// its line end arrives. Lines completed before the overflow are kept, and nothing after it is
// given, not even complete later lines. The line end of "abcd\r\n" does not count toward the
// limit.
TEST(LineSplitterTest, LinesPastTheLimitStopTheSplitter) {
    struct Case {
        std::string_view input;
        std::vector<std::string> lines; // completed before the overflow
        bool overflowed;
    };
    // A limit of four bytes.
    const std::vector<Case> cases{
        {"abcd\nabc\n", {"abcd", "abc"}, false},
        {"abcd\r\n", {"abcd"}, false},
        {"abcd", {}, false},
        {"abcde\n", {}, true},
        {"ok\nabcde", {"ok"}, true},
        {"ok\nabcde\nlater\n", {"ok"}, true},
    };
    for (const Case& c : cases) {
        for (const auto& chunks : chunkings(c.input)) {
            LineSplitter splitter(4);
            std::vector<std::string> lines;
            for (std::string_view chunk : chunks)
                splitter.feed(chunk, [&](std::string_view line) { lines.emplace_back(line); });
            ASSERT_EQ(lines, c.lines) << testing::PrintToString(c.input);
            ASSERT_EQ(splitter.overflowed(), c.overflowed) << testing::PrintToString(c.input);
        }
    }
    // What made it overflow is not taken: the input is left as it was.
    LineSplitter splitter(4);
    // In the pull form, overflow returns false, leaves the input untouched and keeps no partial.
    std::string_view input = "abcdefgh";
    std::string line;
    EXPECT_FALSE(splitter.next(input, line));
    EXPECT_TRUE(splitter.overflowed());
    EXPECT_EQ(input, "abcdefgh");
    EXPECT_EQ(splitter.take_partial(), "");
}

TEST(LineSplitterTest, ManyShortLinesInOneChunkStayLinear) {
    // A search for LF across the whole chunk for every CR-ended line would be quadratic here
    // (minutes); a linear splitter takes milliseconds.
    std::string input;
    // 2^19 = 524,288 CR-ended lines; the final LF pairs with the last CR, so it adds no empty line
    // and finish() returns nothing.
    for (int i = 0; i < (1 << 19); ++i)
        input += "x\r";
    input += "\n";
    std::size_t count = 0;
    LineSplitter splitter;
    splitter.feed(input, [&](std::string_view line) {
        EXPECT_EQ(line, "x");
        ++count;
    });
    EXPECT_EQ(count, std::size_t{1} << 19);
    EXPECT_EQ(splitter.finish(), std::nullopt);
}

} // namespace
} // namespace zelto::runtime
