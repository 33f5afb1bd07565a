// What the commands before a question showed, as the question carries it.
#include "services/command_context.hpp"

#include <gtest/gtest.h>
#include <string>

namespace zelto::services {
namespace {

std::string numbered_lines(int count, const std::string& prefix) {
    std::string text;
    for (int i = 1; i <= count; ++i)
        text += prefix + std::to_string(i) + "\n";
    return text;
}

// With nothing recorded the preface is empty, and question_with_context given an empty preface
// returns the question alone.
TEST(CommandContext, NothingRunMeansNoPreface) {
    CommandContext context;
    EXPECT_TRUE(context.empty());
    EXPECT_EQ(context.take_preface(), "");
    EXPECT_EQ(question_with_context("", "why?"), "why?");
}

// start opens a record, output appends to it, and finish sets its exit status; a second argument
// of true means the command shows no output. A record never finished shows "[interrupted]" instead
// of a status. take_preface lists the records oldest first inside one fenced block and then clears
// them.
TEST(CommandContext, CommandsGoOldestFirstWithTheirStatusAndOutput) {
    CommandContext context;
    context.start("df -h");
    context.output("Filesystem Size\n");
    context.output("/dev/sda1 20G\n");
    context.finish(0);
    context.start("vim /etc/hosts");
    context.finish(0, true); // interactive: no output of its own
    context.start("ls /nope");
    context.output("ls: cannot access '/nope'");
    context.finish(2);
    context.start("sleep 100"); // cancelled: it never finished
    EXPECT_EQ(context.lines(),
              (std::vector<std::string>{"df -h", "vim /etc/hosts", "ls /nope", "sleep 100"}));
    EXPECT_EQ(context.take_preface(),
              "Commands I ran before this question, with what they showed:\n```\n"
              "$ df -h\n[exit status 0]\nFilesystem Size\n/dev/sda1 20G\n"
              "$ vim /etc/hosts\n[exit status 0]\n"
              "$ ls /nope\n[exit status 2]\nls: cannot access '/nope'\n"
              "$ sleep 100\n[interrupted]\n"
              "```\n");
    EXPECT_TRUE(context.empty()) << "taking the preface forgets the commands";
    // A non-empty preface is followed by a blank line and "My question: ".
    EXPECT_EQ(question_with_context("P\n", "why?"), "P\n\nMy question: why?");
}

TEST(CommandContext, OutputIsCutToItsLastLinesAndTheNewestCommandsComeFirst) {
    CommandContext context;
    // 10 MB: only the last 60 lines (and 4 KiB) stay.
    context.start("big");
    for (int i = 0; i < 100; ++i)
        context.output(std::string(100 * 1024, 'Z') + "\n");
    context.output(numbered_lines(100, "line "));
    context.finish(0);
    std::string preface = context.take_preface();
    EXPECT_NE(preface.find("\nline 41\n"), std::string::npos);
    EXPECT_EQ(preface.find("\nline 40\n"), std::string::npos);
    EXPECT_EQ(preface.find('Z'), std::string::npos);

    // Five commands of 4 KiB each: the three newest keep their output within 12 KiB.
    for (int i = 1; i <= 5; ++i) {
        context.start("cmd" + std::to_string(i));
        context.output(std::string(4000, static_cast<char>('a' + i)) + "\n");
        context.finish(0);
    }
    // Each output is 4001 bytes. Three take 12003 of the 12288 bytes in 12 KiB, while a fourth
    // would need 16004. So cmd1 ('b') and cmd2 ('c') lose their output, yet every command line
    // stays.
    preface = context.take_preface();
    for (int i = 1; i <= 5; ++i)
        EXPECT_NE(preface.find("$ cmd" + std::to_string(i) + "\n"), std::string::npos) << i;
    EXPECT_EQ(preface.find(std::string(10, 'b')), std::string::npos);
    EXPECT_EQ(preface.find(std::string(10, 'c')), std::string::npos);
    EXPECT_NE(preface.find(std::string(4000, 'd')), std::string::npos);
    EXPECT_NE(preface.find(std::string(4000, 'f')), std::string::npos);
    EXPECT_LT(preface.size(), 12U * 1024U + 500U);
}

TEST(CommandContext, OnlyTheNewestCommandsAreKept) {
    CommandContext context;
    // MAX_COMMANDS + 5 commands push out the five oldest, c0 to c4, which leaves c5 first.
    for (std::size_t i = 0; i < CommandContext::MAX_COMMANDS + 5; ++i) {
        context.start("c" + std::to_string(i));
        context.finish(0);
    }
    const auto lines = context.lines();
    ASSERT_EQ(lines.size(), CommandContext::MAX_COMMANDS);
    EXPECT_EQ(lines.front(), "c5");
}

TEST(CommandContext, TheQuestionBlockNamesWhatWentAlong) {
    // Commands appear in backticks separated by commas; a long one is cut, here after "-exec", 38
    // characters in, and ends with an ellipsis.
    EXPECT_EQ(attached_line({"df -h", "ls"}), "📎 with the output of `df -h`, `ls`");
    EXPECT_EQ(attached_line({"find / -name '*.log' -size +100M -exec ls -la {} +"}),
              "📎 with the output of `find / -name '*.log' -size +100M -exec…`");
}

} // namespace
} // namespace zelto::services
