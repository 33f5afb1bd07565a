// What `zelto ask` sends for its words and its piped input.
#include "services/ask_question.hpp"
#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace zelto::services {
namespace {

// Cuts the text with the same head and tail byte limits that piped input gets, so each case sees
// what reading a pipe would keep.
std::optional<platform::HeadTail> piped(const std::string& text) {
    return platform::cut_head_tail(text, PIPED_HEAD_BYTES, PIPED_TAIL_BYTES);
}

TEST(AskQuestion, WordsAndPipedInputMakeOneMessage) {
    struct Case {
        std::string name;
        std::string words;
        std::optional<std::string> input; // nothing: no piped input
        std::string expected;
    };
    // Header sizes count the raw input: "E: failed\n" is 10 bytes, and 9 without its line break,
    // though the block still gets a line break before its closing fence. An input holding ``` (13
    // bytes) is fenced with four backticks instead.
    const std::vector<Case> cases = {
        {"question only", "why does nginx fail?", std::nullopt, "why does nginx fail?"},
        {"input only", "", std::string("what is this?\n"), "what is this?\n"},
        {"both", "why?", std::string("E: failed\n"),
         "why?\n\nStandard input (10 bytes):\n```\nE: failed\n```\n"},
        {"input without a last line break", "why?", std::string("E: failed"),
         "why?\n\nStandard input (9 bytes):\n```\nE: failed\n```\n"},
        // A fence in the input cannot close the block early.
        {"input holding a fence", "explain", std::string("```sh\nls\n```\n"),
         "explain\n\nStandard input (13 bytes):\n````\n```sh\nls\n```\n````\n"},
        {"blank input is no input", "why?", std::string(" \n\n"), "why?"},
        {"words are trimmed", "  why?\n", std::nullopt, "why?"},
        {"nothing at all", "", std::string(""), ""},
        {"blank words, no input", "  ", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto input = c.input ? piped(*c.input) : std::nullopt;
        EXPECT_EQ(compose_question(c.words, input), c.expected);
    }
}

// The input is exactly PIPED_HEAD_BYTES of 'h', 10 MiB of 'm' and PIPED_TAIL_BYTES of 't'. The cut
// therefore drops the whole middle, 10 * 1024 * 1024 = 10485760 bytes, leaves no 'm', and puts the
// marker between the last 'h' and the first 't'.
TEST(AskQuestion, HugeInputIsCutBetweenItsStartAndItsEnd) {
    std::string text(PIPED_HEAD_BYTES, 'h');
    text += std::string(10 * 1024 * 1024, 'm');
    text += std::string(PIPED_TAIL_BYTES, 't');
    const std::string message = compose_question("why?", piped(text));

    const std::string marker = "\n… 10485760 bytes not shown …\n";
    const auto cut = message.find(marker);
    ASSERT_NE(cut, std::string::npos);
    EXPECT_EQ(message.find('m'), std::string::npos);
    EXPECT_EQ(message.substr(cut - 3, 3), "hhh");
    EXPECT_EQ(message.substr(cut + marker.size(), 3), "ttt");
    // The header gives the full size of the input, not the size of what was kept.
    EXPECT_NE(message.find("Standard input (" + std::to_string(text.size()) + " bytes)"),
              std::string::npos);
    EXPECT_LT(message.size(), PIPED_HEAD_BYTES + PIPED_TAIL_BYTES + 200);
}

// The file is 11 + 3 MiB + 11 = 3145750 bytes, far more than head and tail together. Only its
// first line survives in the head and its last line in the tail, while total() counts every byte
// read.
TEST(AskQuestion, PipedInputIsReadToItsEndInBoundedMemory) {
    testing::TempDir dir;
    const auto path = dir / "input";
    {
        std::string text = "first line\n";
        text += std::string(3 * 1024 * 1024, 'x');
        text += "\nlast line\n";
        testing::write_text(path, text);
    }
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const platform::HeadTail kept = read_piped_input(fd);
    ::close(fd);
    EXPECT_EQ(kept.head.substr(0, 11), "first line\n");
    EXPECT_EQ(kept.head.size(), PIPED_HEAD_BYTES);
    EXPECT_EQ(kept.tail.size(), PIPED_TAIL_BYTES);
    EXPECT_EQ(kept.tail.substr(kept.tail.size() - 11), "\nlast line\n");
    EXPECT_EQ(kept.total(), 11 + 3 * 1024 * 1024 + 11);
}

} // namespace
} // namespace zelto::services
