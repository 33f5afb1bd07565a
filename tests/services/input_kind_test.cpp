// Which submitted texts run in the shell and which go to the model.
#include "services/input_kind.hpp"
#include "support/temp_dir.hpp"

#include <filesystem>
#include <gtest/gtest.h>

namespace zelto::services {
namespace {

TEST(ClassifyInput, ALineBreakAlwaysMakesAQuestionAndPrefixesForceTheKind) {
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
        {"!tool\nsecond", InputKind::question, "!tool\nsecond"},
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

} // namespace
} // namespace zelto::services
