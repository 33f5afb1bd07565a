// Which code blocks of an answer suggest a command, what text each gives, and how they are
// numbered on screen.
#include "support/screen.hpp"
#include "ui/markdown.hpp"
#include "ui/markdown_commands.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace zelto::ui {
namespace {

// A stand-in for the search path: lines whose first word is one of these read as commands.
bool known_program(std::string_view line) {
    // The first word runs up to the first space, or is the whole line when there is no space; only
    // that word is compared.
    const std::string_view word = line.substr(0, line.find(' '));
    for (std::string_view program : {"ls", "df", "du", "sudo", "systemctl"})
        if (word == program) return true;
    return false;
}

// Joins the drawn rows for failure messages.
std::string joined(const std::vector<std::string>& rows) {
    std::string out;
    for (const auto& row : rows)
        out += row + "\n";
    return out;
}

std::vector<std::string> commands_of(std::string_view markdown) {
    MarkdownDocument document;
    // Numbering is switched on before any text arrives, so each block is checked as it is
    // appended.
    document.number_commands(known_program);
    document.append(markdown);
    return document.commands();
}

TEST(SuggestedCommand, ShellLanguagesConsolePromptsAndGuessedBlocks) {
    struct Case {
        const char* name;
        std::string markdown;
        std::optional<std::string> command;
    };
    // Shell languages give their whole body, less blank rows at the ends; "$ " prompts go only
    // when every line has one. Console blocks keep only prompted lines with their continuations
    // and drop the output. A block without a language counts only when each line is a known
    // program, a comment, a continuation or, when every line has one, a prompt. Other languages
    // and empty bodies give nothing.
    const std::vector<Case> cases = {
        {"bash", "```bash\ndu -sh /var/* | sort -h\n```\n", "du -sh /var/* | sort -h"},
        {"sh, several lines and blank ends", "```sh\n\nset -e\nls /tmp\n\n```\n",
         "set -e\nls /tmp"},
        {"shell", "```shell\nuptime\n```\n", "uptime"},
        {"zsh, upper case", "```ZSH\nuptime\n```\n", "uptime"},
        {"bash comments stay", "```bash\n# list\nls\n```\n", "# list\nls"},
        {"bash where every line has a prompt", "```bash\n$ ls\n$ df -h\n```\n", "ls\ndf -h"},
        {"bash with one prompt keeps it", "```bash\n$ ls\necho $HOME\n```\n",
         "$ ls\necho $HOME"},
        {"console: prompts go, output goes",
         "```console\n$ df -h /\nFilesystem  Size\n/dev/sda1   20G\n# systemctl restart nginx\n```\n",
         "df -h /\nsystemctl restart nginx"},
        {"console: a continued line stays whole",
         "```console\n$ tar -czf a.tgz \\\n    /etc\nout\n```\n", "tar -czf a.tgz \\\n    /etc"},
        {"console: output only", "```console\nFilesystem  Size\n```\n", std::nullopt},
        {"shell-session", "```shell-session\n$ ls\nfile\n```\n", "ls"},
        {"no language, commands", "```\nsudo systemctl restart nginx\nls /etc\n```\n",
         "sudo systemctl restart nginx\nls /etc"},
        {"no language, a comment and a continuation",
         "```\n# first\ndu -sh \\\n  /var\n```\n", "# first\ndu -sh \\\n  /var"},
        {"no language, prompts", "```\n$ df -h\nFilesystem Size\n```\n", std::nullopt},
        {"no language, every line prompted", "```\n$ df -h\n$ ls\n```\n", "df -h\nls"},
        {"no language, output", "```\nFilesystem  Size  Used\n/dev/sda1  20G  5G\n```\n",
         std::nullopt},
        {"no language, one line of prose", "```\nls\nthen look\n```\n", std::nullopt},
        {"other language", "```python\nimport os\n```\n", std::nullopt},
        {"json", "```json\n{\"ls\": 1}\n```\n", std::nullopt},
        {"empty bash", "```bash\n```\n", std::nullopt},
        {"blank bash", "```bash\n   \n\n```\n", std::nullopt},
        {"indented code reads as without a language", "    ls -la\n", "ls -la"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto commands = commands_of(c.markdown);
        if (c.command) {
            ASSERT_EQ(commands.size(), 1u);
            EXPECT_EQ(commands[0], *c.command);
        } else {
            // The message reads commands.front() only when the check fails, and then the list is
            // not empty.
            EXPECT_TRUE(commands.empty()) << commands.front();
        }
    }
}

TEST(SuggestedCommand, ADocumentNumbersNothingUntilAskedTo) {
    // Built from text with no numbering set, the document has no commands, and the language row
    // shows just "bash".
    MarkdownDocument document("```bash\ndf\n```\n");
    EXPECT_TRUE(document.commands().empty());
    const auto rows = testing::rows_of(testing::draw(document.render(20), 20, 5));
    EXPECT_EQ(rows[0], "bash") << joined(rows);

    // Asked later, the text already there is numbered too.
    document.number_commands(known_program);
    EXPECT_EQ(document.commands(), std::vector<std::string>{"df"});
    EXPECT_EQ(testing::rows_of(testing::draw(document.render(20), 20, 5))[0], "[1] bash");

    // And switched off again, nothing of it stays.
    document.number_commands(nullptr);
    EXPECT_TRUE(document.commands().empty());
    EXPECT_EQ(testing::rows_of(testing::draw(document.render(20), 20, 5))[0], "bash");
}

TEST(CommandNumbers, CountThroughTheAnswerNestedBlocksIncludedAndShowOnTheLanguageRow) {
    // Blocks inside list items and a quote count too. The python block gets no number and uses
    // none up, so the console block is third.
    const std::string answer = "Check the disk:\n\n"
                               "```bash\ndf -h\n```\n\n"
                               "Then:\n\n"
                               "1. Find the big ones:\n\n"
                               "   ```\n   du -sh /var/*\n   ```\n\n"
                               "2. Read this:\n\n"
                               "   ```python\n   print(1)\n   ```\n\n"
                               "> ```console\n> $ ls /var/log\n> syslog\n> ```\n";
    MarkdownDocument document;
    document.number_commands(known_program);
    document.append(answer);
    EXPECT_EQ(document.commands(),
              (std::vector<std::string>{"df -h", "du -sh /var/*", "ls /var/log"}));
    const auto rows = testing::rows_of(testing::draw(document.render(60), 60, 40));
    auto row_starting = [&](std::string_view text) {
        for (std::size_t k = 0; k < rows.size(); ++k)
            if (rows[k].find(text) != std::string::npos) return static_cast<int>(k);
        return -1;
    };
    EXPECT_NE(row_starting("[1] bash"), -1) << joined(rows);
    EXPECT_NE(row_starting("[2]"), -1) << joined(rows);
    EXPECT_NE(row_starting("python"), -1);
    EXPECT_EQ(row_starting("[3] python"), -1) << "a program in another language has no number";
    EXPECT_NE(row_starting("[3] console"), -1) << joined(rows);

    // Each row of a numbered block knows its number; other rows know none.
    const int first = row_starting("[1] bash");
    const int last = row_starting("[3] console");
    // The row ranges are half-open: rows before the first block give 0, its language row alone
    // gives 1, and up to (but not including) the console's row gives 2. Any row from the console
    // block on gives 3.
    EXPECT_EQ(document.last_command_in(60, 0, first), 0);
    EXPECT_EQ(document.last_command_in(60, first, first + 1), 1);
    EXPECT_EQ(document.last_command_in(60, first, last), 2);
    EXPECT_EQ(document.last_command_in(60, 0, 1000), 3);
    EXPECT_EQ(document.last_command_in(60, last + 1, last + 2), 3) << "its command row";
}

TEST(CommandNumbers, AStreamedAnswerNumbersAsTheWholeTextWould) {
    const std::string answer = "One:\n\n```bash\nls\n```\n\nTwo:\n\n```sh\ndf -h\n```\n\n"
                               "Three:\n\n```console\n$ du -sh .\n4K .\n```\n";
    MarkdownDocument whole;
    whole.number_commands(known_program);
    whole.append(answer);
    const auto expected = testing::rows_of(testing::draw(whole.render(40), 40, 40));

    // The answer is fed in pieces of 1, 3 and 7 bytes, so fences and lines are split at many
    // points.
    for (std::size_t piece : {1u, 3u, 7u}) {
        SCOPED_TRACE(piece);
        MarkdownDocument streamed;
        streamed.number_commands(known_program);
        for (std::size_t at = 0; at < answer.size(); at += piece) {
            streamed.append(std::string_view(answer).substr(at, piece));
            // Laying out after each piece makes the document lay out unfinished text; the final
            // render must still match the one made from the whole text.
            streamed.line_count(40); // laid out between pieces, as on screen
        }
        EXPECT_EQ(testing::rows_of(testing::draw(streamed.render(40), 40, 40)), expected);
        EXPECT_EQ(streamed.commands(), (std::vector<std::string>{"ls", "df -h", "du -sh ."}));
    }
}

} // namespace
} // namespace zelto::ui
