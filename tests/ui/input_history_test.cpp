// Walking through earlier lines, what is recorded, and the history file.
#include "ui/input_history.hpp"
#include "platform/files.hpp"
#include "support/children.hpp"
#include "support/temp_dir.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/stat.h>

namespace zelto::ui {
namespace {

TEST(InputHistory, UpAndDownWalkLikeAShellAndGiveBackTheDraft) {
    InputHistory history({"first", "second"});
    // The first step back keeps the draft and gives the newest entry. Going on from the oldest
    // gives nullopt and leaves the position where it was.
    EXPECT_EQ(history.older("draft"), "second");
    EXPECT_EQ(history.older("second"), "first");
    EXPECT_EQ(history.older("first"), std::nullopt) << "the oldest stays";
    EXPECT_EQ(history.newer(), "second");
    // Stepping forward past the newest entry gives back the saved draft and ends the walk, so
    // another step forward has nothing to return.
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
    // Cases: the first "ls" is kept, an immediate repeat is not, the empty line is not, a line
    // starting with a space is not, and "ls" is kept again once another line stands between the
    // two.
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
    // The "state/zelto" directories do not exist in the fresh temporary directory, so save_history
    // has to create them before writing.
    save_history(path, entries);
    // A newline, a quote and a backslash in an entry must all come back unchanged.
    EXPECT_EQ(load_history(path), entries);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // Only the owner may read or write the file.
    EXPECT_EQ(info.st_mode & 0777, 0600);
    EXPECT_TRUE(load_history(dir / "missing").empty());
    // A damaged line is skipped, the others kept.
    std::ofstream(path, std::ios::app) << "not json\n\"last\"\n";
    EXPECT_EQ(load_history(path).back(), "last");
    // The three saved entries plus "last" make four; the damaged line is dropped.
    EXPECT_EQ(load_history(path).size(), 4u);
}

TEST(InputHistory, PathFollowsXdgStateHome) {
    // An absolute state directory is used as given; a missing or relative one falls back to
    // ".local/state" under the home directory.
    EXPECT_EQ(history_path(std::string("/state"), "/home/u"), "/state/zelto/history");
    EXPECT_EQ(history_path(std::nullopt, "/home/u"), "/home/u/.local/state/zelto/history");
    EXPECT_EQ(history_path(std::string("relative"), "/home/u"),
              "/home/u/.local/state/zelto/history");
}

namespace fs = std::filesystem;

TEST(HistoryFile, AHugeFileKeepsItsNewestEntries) {
    testing::TempDir dir;
    const fs::path path = dir / "history";
    // Over 16 MB: the tail is read, not the whole file skipped.
    std::string text;
    for (int i = 0; i < 300000; ++i)
        text += "\"" + std::string(60, 'x') + "-" + std::to_string(i) + "\"\n";
    ASSERT_GT(text.size(), std::size_t{16} << 20);
    testing::write_text(path, text);
    const auto entries = load_history(path);
    ASSERT_EQ(entries.size(), InputHistory::MAX_ENTRIES);
    // Only the newest 1000 entries are kept, and the last line of the file is the newest.
    EXPECT_EQ(entries.back(), std::string(60, 'x') + "-299999");
    // After the append, the count still stays at 1000, and the previous newest entry moves one
    // place back.
    append_history(path, "ls");
    const auto after = load_history(path);
    ASSERT_EQ(after.size(), InputHistory::MAX_ENTRIES);
    EXPECT_EQ(after[after.size() - 2], std::string(60, 'x') + "-299999");
    EXPECT_EQ(after.back(), "ls");
}

TEST(HistoryFile, DamagedLinesAreDroppedOnlyAfterACopyIsKept) {
    testing::TempDir dir;
    const fs::path path = dir / "history";
    // "{not json" is not JSON, and "42" is JSON but not a string; both are treated as damaged.
    const std::string damaged = "\"ls\"\n{not json\n42\n\"pwd\"\n";
    testing::write_text(path, damaged);
    EXPECT_EQ(load_history(path), (std::vector<std::string>{"ls", "pwd"}));
    // This append is what drops the damaged lines from the file. Before that, a copy of the
    // original bytes is kept beside it under a name starting "history.broken-".
    append_history(path, "df -h");
    EXPECT_EQ(load_history(path), (std::vector<std::string>{"ls", "pwd", "df -h"}));
    std::vector<fs::path> copies;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        if (entry.path().filename().string().starts_with("history.broken-"))
            copies.push_back(entry.path());
    ASSERT_EQ(copies.size(), 1u);
    // Exactly one copy exists, and it holds the damaged text byte for byte.
    EXPECT_EQ(testing::read_text(copies[0]), damaged);
}

TEST(HistoryFile, TwoScreensAddingAtOnceLoseNothing) {
    testing::TempDir dir;
    const fs::path path = dir / "state" / "history";
    // Two child processes each append 100 lines to the same file, in a directory that does not
    // exist yet.
    ASSERT_TRUE(testing::run_in_children(2, [&](int screen) {
        for (int i = 0; i < 100; ++i)
            append_history(path, "screen " + std::to_string(screen) + " line " + std::to_string(i));
    }));
    const auto entries = load_history(path);
    // All 200 lines are found, so no append overwrote another. Their order is not checked.
    EXPECT_EQ(entries.size(), 200u);
    for (int screen = 0; screen < 2; ++screen)
        for (int i = 0; i < 100; ++i)
            EXPECT_NE(std::find(entries.begin(), entries.end(),
                                "screen " + std::to_string(screen) + " line " + std::to_string(i)),
                      entries.end());
}

TEST(HistoryFile, ALinkOfAnotherUserIsNeverWrittenThrough) {
    // Only root can give a symbolic link another owner, so without root the test is skipped.
    if (::geteuid() != 0) GTEST_SKIP() << "a link of another user needs root";
    testing::TempDir dir;
    const fs::path victim = dir / "victim";
    testing::write_text(victim, "\"precious\"\n");
    fs::create_symlink(victim, dir / "history");
    ASSERT_EQ(::lchown((dir / "history").c_str(), 65534, 65534), 0);
    // Reading through the link is still allowed and gives the linked file's entry.
    EXPECT_EQ(load_history(dir / "history"), std::vector<std::string>{"precious"});
    // Writing through a link owned by another user throws platform::LinkRefused, and the target
    // file keeps its bytes.
    EXPECT_THROW(append_history(dir / "history", "rm -rf /"), platform::LinkRefused);
    EXPECT_EQ(testing::read_text(victim), "\"precious\"\n");
}

} // namespace
} // namespace zelto::ui
