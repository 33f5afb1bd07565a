// Which submitted texts run in the shell and which go to the model.
#include "services/input_kind.hpp"
#include "support/temp_dir.hpp"

#include <filesystem>
#include <gtest/gtest.h>

namespace zelto::services {
namespace {

TEST(ClassifyInput, ALineBreakMakesAQuestionUnlessPrefixedAndPrefixesForceTheKind) {
    // A search path holding just one executable, "tool".
    testing::TempDir bin;
    testing::write_text(bin / "tool", "#!/bin/sh\n");
    std::filesystem::permissions(bin / "tool", std::filesystem::perms::owner_all);
    const std::string path = bin.path().string();

    struct Case {
        const char* text;
        InputKind kind;
        const char* sent;
    };
    const Case cases[] = {
        {"tool --help", InputKind::command, "tool --help"},
        {"why is tool slow", InputKind::question, "why is tool slow"},
        {"   ", InputKind::empty, ""},
        // A paste of several lines never reaches the shell, whatever its first word.
        {"tool\nrm -rf /tmp/x", InputKind::question, "tool\nrm -rf /tmp/x"},
        {"tool\r\nls", InputKind::question, "tool\r\nls"},
        {"tool --all\n", InputKind::command, "tool --all\n"}, // one line with its line end
        // "!" in front of several lines: a script, run as one.
        {"!tool\nsecond", InputKind::command, "tool\nsecond"},
        {"  !\n for f in *; do\n  tool \"$f\"\n done\n", InputKind::command,
         "for f in *; do\n  tool \"$f\"\n done"},
        {"?tool\nsecond", InputKind::question, "tool\nsecond"},
        {"\n \n", InputKind::empty, ""},
        // "!" runs what follows even when it is no executable (a builtin, a loop).
        {"!cd /tmp && tool", InputKind::command, "cd /tmp && tool"},
        {"  ! tool -v ", InputKind::command, "tool -v"},
        {"!", InputKind::empty, ""},
        // "?" asks, even about a line that names an executable.
        {"?tool --help", InputKind::question, "tool --help"},
        {"? ", InputKind::empty, ""},
        {"tool?", InputKind::question, "tool?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const ClassifiedInput got = classify_input(c.text, path);
        EXPECT_EQ(got.kind, c.kind);
        EXPECT_EQ(got.text, c.sent);
    }
}

TEST(ClassifyInput, QuestionsThatStartWithAProgramsNameAreQuestions) {
    // Programs whose names are everyday words, and one that is not.
    testing::TempDir bin;
    for (const char* name : {"which", "yes", "who", "time", "find", "test", "ls"}) {
        testing::write_text(bin / name, "#!/bin/sh\n");
        std::filesystem::permissions(bin / name, std::filesystem::perms::owner_all);
    }
    const std::string path = bin.path().string();

    struct Case {
        const char* text;
        InputKind kind;
    };
    const Case cases[] = {
        // Three or more plain words after a word command: a sentence.
        {"which process uses the most memory", InputKind::question},
        {"yes please explain that", InputKind::question},
        {"test whether the disk is full.", InputKind::question}, // a full stop ends a sentence
        {"find the biggest files, please", InputKind::question},
        // Fewer words, or anything that looks like an argument: the program runs.
        {"which ls", InputKind::command},
        {"who am i", InputKind::command},
        {"yes", InputKind::command},
        {"which process uses /tmp", InputKind::command},
        {"find . -name core", InputKind::command},
        {"find logs older than $days", InputKind::command},
        {"time make all the things", InputKind::question},
        {"time ls -l the dir now", InputKind::command},
        {"yes no | head -n 3", InputKind::command},
        {"test -f a.txt and more", InputKind::command},
        {"find ~ stuff to remove", InputKind::command},
        {"yes i want this > out", InputKind::command},
        // Not a word command: the first word alone decides, as before.
        {"ls all the files here now", InputKind::command},
        // A question mark at the end asks, whatever the first word; "!" still runs.
        {"ls -l?", InputKind::question},
        {"who is logged in?", InputKind::question},
        {"which shell is this ？", InputKind::question},
        {"which？", InputKind::question},
        {"!ls -l?", InputKind::command},
        // The shell's cd is no program, and still a command.
        {"cd /tmp", InputKind::command},
        {"cd", InputKind::command},
        {"cdrom is missing", InputKind::question},
        {"?which ls", InputKind::question},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(classify_input(c.text, path).kind, c.kind);
    }
}

TEST(ReadsAsProse, CountsThePlainWordsAfterAWordCommand) {
    struct Case {
        const char* line;
        std::optional<std::size_t> words;
    };
    const Case cases[] = {
        {"which process uses the most memory", 5},
        {"  who are   you ", 2},
        {"yes", 0},
        {"which -a ls", std::nullopt},
        {"ls how now brown cow", std::nullopt},
        {"which a=b c d", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(reads_as_prose(c.line), c.words) << c.line;
}

} // namespace
} // namespace zelto::services
