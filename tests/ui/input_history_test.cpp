// Walking through earlier lines, what is recorded, and the history file.
#include "ui/input_history.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace zelto::ui {
namespace {

TEST(InputHistory, UpAndDownWalkLikeAShellAndGiveBackTheDraft) {
    InputHistory history({"first", "second"});
    EXPECT_EQ(history.older("draft"), "second");
    EXPECT_EQ(history.older("second"), "first");
    EXPECT_EQ(history.older("first"), std::nullopt) << "the oldest stays";
    EXPECT_EQ(history.newer(), "second");
    EXPECT_EQ(history.newer(), "draft");
    EXPECT_EQ(history.newer(), std::nullopt) << "no walk under way";
    EXPECT_EQ(InputHistory().older("x"), std::nullopt);
}

TEST(InputHistory, WhatIsRecorded) {
    struct Case {
        const char* line;
        bool recorded;
    };
    InputHistory history;
    for (const Case& c : {Case{"ls", true}, Case{"ls", false}, Case{"", false},
                          Case{" secret", false}, Case{"pwd", true}, Case{"ls", true}})
        EXPECT_EQ(history.add(c.line), c.recorded) << "'" << c.line << "'";
    EXPECT_EQ(history.entries(), (std::vector<std::string>{"ls", "pwd", "ls"}));
    // Recording ends a walk: Up starts from the newest again.
    history.older("");
    history.add("new");
    EXPECT_EQ(history.older(""), "new");
}

TEST(InputHistory, KeepsTheNewestThousand) {
    std::vector<std::string> many;
    for (int i = 0; i < 1005; ++i)
        many.push_back("line " + std::to_string(i));
    InputHistory history(many);
    EXPECT_EQ(history.entries().size(), InputHistory::MAX_ENTRIES);
    EXPECT_EQ(history.entries().front(), "line 5");
    history.add("one more");
    EXPECT_EQ(history.entries().size(), InputHistory::MAX_ENTRIES);
    EXPECT_EQ(history.entries().front(), "line 6");
}

TEST(InputHistory, FileKeepsEntriesWithLineBreaksAndIsPrivate) {
    testing::TempDir dir;
    const auto path = dir / "state/zelto/history";
    const std::vector<std::string> entries{"echo hi", "two\nlines", "quote \" and \\"};
    save_history(path, entries);
    EXPECT_EQ(load_history(path), entries);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600);
    EXPECT_TRUE(load_history(dir / "missing").empty());
    // A damaged line is skipped, the others kept.
    std::ofstream(path, std::ios::app) << "not json\n\"last\"\n";
    EXPECT_EQ(load_history(path).back(), "last");
    EXPECT_EQ(load_history(path).size(), 4u);
}

TEST(InputHistory, PathFollowsXdgStateHome) {
    EXPECT_EQ(history_path(std::string("/state"), "/home/u"), "/state/zelto/history");
    EXPECT_EQ(history_path(std::nullopt, "/home/u"), "/home/u/.local/state/zelto/history");
    EXPECT_EQ(history_path(std::string("relative"), "/home/u"),
              "/home/u/.local/state/zelto/history");
}

} // namespace
} // namespace zelto::ui
