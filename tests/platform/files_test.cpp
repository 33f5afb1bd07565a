/*
 * Tests the file helpers. write_file_atomic creates parent directories, replaces both content and
 * mode, and writes through a symbolic link beside its target. It refuses targets that are not
 * regular files, writes in place when the directory is read-only, and clears only its own stale
 * temporaries. read_file reads only regular files within a byte limit. The UTF-8 checker and
 * repairer are tested on malformed input. Most cases count directory entries after the call, so a
 * leftover temporary would show up as an extra name.
 */
#include "platform/files.hpp"
#include "platform/utf8.hpp"
#include "support/temp_dir.hpp"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zelto::platform {
namespace {
namespace fs = std::filesystem;

TEST(WriteFileAtomic, CreatesParentsAndSetsModeEvenOverAnOlderFile) {
    testing::TempDir dir;
    fs::path path = dir / "a/b/file";
    write_file_atomic(path, "one", 0644);
    // Rewriting the file with mode 0666 between the two calls means the second write must impose
    // 0600 rather than keep whatever mode the existing file has.
    testing::write_text(path, "old");
    fs::permissions(path, fs::perms(0666));
    write_file_atomic(path, "two", 0600);
    EXPECT_EQ(testing::read_text(path), "two");
    EXPECT_EQ(testing::mode_of(path), fs::perms(0600));
    // Exactly one entry in the parent proves that no temporary file is left beside the target.
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), {}), 1);
}

TEST(WriteFileAtomic, FailureLeavesTheOldFileAndNoTemporary) {
    testing::TempDir dir;
    fs::path path = dir / "target";
    fs::create_directories(path / "occupied"); // renaming a file over a non-empty directory fails
    EXPECT_THROW(write_file_atomic(path, "new", 0600), fs::filesystem_error);
    EXPECT_TRUE(fs::is_directory(path));
    // Only "target" remains in the directory, so the temporary written before the failed rename
    // was removed as well.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 1);
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // Sorting makes the comparisons independent of the order in which the directory iterator
    // yields entries.
    std::sort(names.begin(), names.end());
    return names;
}

// Root passes every permission check, so a case about permissions runs in a child
// process as an ordinary user when the tests run as root.
bool run_unprivileged(const std::function<bool()>& body) {
    // A non-root user already faces every permission check, so the body simply runs in this
    // process.
    if (::geteuid() != 0) return body();
    pid_t pid = ::fork();
    if (pid == 0) {
        // The group is dropped before the user, because once setuid leaves root the process can no
        // longer change its group id; if either call fails the child reports failure without
        // running the body.
        bool dropped = ::setgid(65534) == 0 && ::setuid(65534) == 0;
        ::_exit(dropped && body() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal or exiting with a nonzero status counts as a failed body.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(WriteFileAtomic, WritesThroughASymbolicLinkInItsTargetsDirectory) {
    testing::TempDir dir;
    testing::write_text(dir / "dotfiles/config.json", "old");
    fs::create_directories(dir / "home");
    // The link is relative, so it resolves against home/ and reaches dotfiles/config.json.
    fs::create_symlink("../dotfiles/config.json", dir / "home/config.json");
    write_file_atomic(dir / "home/config.json", "new", 0600);
    EXPECT_TRUE(fs::is_symlink(dir / "home/config.json"));
    EXPECT_EQ(testing::read_text(dir / "dotfiles/config.json"), "new");
    // Each directory holds only its one name, so no temporary was left either beside the link or
    // beside its target.
    EXPECT_EQ(names_in(dir / "home"), std::vector<std::string>{"config.json"});
    EXPECT_EQ(names_in(dir / "dotfiles"), std::vector<std::string>{"config.json"});
}

TEST(WriteFileAtomic, ARefusedTargetIsLeftAsItIs) {
    testing::TempDir dir;
    testing::write_text(dir / "readonly", "kept");
    fs::permissions(dir / "readonly", fs::perms(0400));
    fs::create_directory(dir / "directory");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink("/dev/null", dir / "device");
    // Four kinds of refused target: a read-only file, a directory, a fifo and a link to a device.
    for (const char* name : {"readonly", "directory", "fifo", "device"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(write_file_atomic(dir / name, "new", 0600), fs::filesystem_error);
    }
    EXPECT_EQ(testing::read_text(dir / "readonly"), "kept");
    EXPECT_EQ(testing::mode_of(dir / "readonly"), fs::perms(0400));
    EXPECT_TRUE(fs::is_directory(dir / "directory"));
    // No temporary was left behind by any of the four refused writes.
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{"device", "directory", "fifo", "readonly"}));
}

TEST(WriteFileAtomic, ReadOnlyDirectoryWithWritableFileIsWrittenInPlace) {
    testing::TempDir dir;
    const fs::path sealed = dir / "sealed";
    testing::write_text(sealed / "file", "old");
    ::chown(sealed.c_str(), 65534, 65534);
    ::chown((sealed / "file").c_str(), 65534, 65534);
    // Mode 0711 lets other users pass through the temporary directory to reach sealed/ without
    // listing it.
    fs::permissions(dir.path(), fs::perms(0711));
    fs::permissions(sealed / "file", fs::perms(0600));
    // With sealed/ at 0555 no temporary can be created beside the file, so only an in-place write
    // can succeed.
    fs::permissions(sealed, fs::perms(0555));
    EXPECT_TRUE(run_unprivileged([&] {
        try {
            write_file_atomic(sealed / "file", "new content", 0600);
            return true;
        } catch (const fs::filesystem_error&) {
            return false;
        }
    }));
    EXPECT_EQ(testing::read_text(sealed / "file"), "new content");
    EXPECT_EQ(names_in(sealed), std::vector<std::string>{"file"});
    // Write permission is given back, since without it the directory's entries could not be
    // removed afterwards.
    fs::permissions(sealed, fs::perms(0755));
}

TEST(WriteFileAtomic, RemovesStaleTemporariesOfItsOwnPatternOnly) {
    testing::TempDir dir;
    const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
    // Only config.json.tmp-Ab3xYz is removed: six characters after ".tmp-" and an hour old.
    // "Recent" is too new, other.tmp-Ab3xYz belongs to another file, and "toolong" (7) and "short"
    // (5) have the wrong length.
    for (const char* name : {"config.json.tmp-Ab3xYz", "config.json.tmp-Recent", "other.tmp-Ab3xYz",
                             "config.json.tmp-toolong", "config.json.tmp-short"}) {
        testing::write_text(dir / name, "sk-left-behind");
        if (std::string(name) != "config.json.tmp-Recent")
            fs::last_write_time(dir / name, long_ago);
    }
    write_file_atomic(dir / "config.json", "{}", 0600);
    EXPECT_EQ(
        names_in(dir.path()),
        (std::vector<std::string>{"config.json", "config.json.tmp-Recent", "config.json.tmp-short",
                                  "config.json.tmp-toolong", "other.tmp-Ab3xYz"}));
}

TEST(ReadFile, ReadsOnlyRegularFilesWithinTheLimit) {
    testing::TempDir dir;
    testing::write_text(dir / "small", "0123456789");
    fs::create_symlink(dir / "small", dir / "link");
    fs::create_directory(dir / "directory");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero");
    // A limit of 10 accepts the 10-byte file, while a limit of 9 is rejected further down.
    EXPECT_EQ(read_file(dir / "small", 10), "0123456789");
    EXPECT_EQ(read_file(dir / "link"), "0123456789");
    // Opening the fifo for reading must not block waiting for a writer; the one-second bound
    // catches a call that does.
    const auto started = std::chrono::steady_clock::now();
    for (const char* name : {"directory", "fifo", "zero", "missing"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(read_file(dir / name, 1 << 20), fs::filesystem_error);
    }
    EXPECT_THROW(read_file(dir / "small", 9), fs::filesystem_error);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1))
        << "nothing waits for a writer";
}

TEST(Utf8, AcceptsWellFormedAndRejectsMalformedText) {
    struct Case {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain ascii", true},
        {"简体中文 ✓ 🙂", true},
        {"\xff", false},
        {"\xc3", false},             // truncated two-byte sequence
        {"\xe4\xb8", false},         // truncated three-byte sequence
        {"\xc0\xaf", false},         // overlong '/'
        {"\xed\xa0\x80", false},     // surrogate
        {"\xf4\x90\x80\x80", false}, // past U+10FFFF
        {"a\x80"
         "b",
         false}, // stray continuation byte
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
}

TEST(Utf8, EachMalformedSequenceBecomesOneReplacementCharacter) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        std::string text;
        std::string expected;
    };
    // A truncated but otherwise valid prefix becomes a single U+FFFD, while bytes that begin no
    // valid prefix each become their own; that is why the three-byte surrogate gives three.
    const Case cases[] = {
        {"ok 中", "ok 中"},
        {"a\xE2\x82", "a" + fffd},            // truncated at the end
        {"\xE2\x82z", fffd + "z"},            // truncated before a letter
        {"\xFF\xFE", fffd + fffd},            // two bytes that start nothing
        {"\xC0\xAF", fffd + fffd},            // overlong: no valid prefix
        {"\xED\xA0\x80", fffd + fffd + fffd}, // surrogate: no valid prefix
        {"\xF0\x9F\x98", fffd},               // three of four bytes of an emoji
        {"x\x80y", "x" + fffd + "y"},         // stray continuation byte
    };
    for (const auto& c : cases)
        EXPECT_EQ(to_valid_utf8(c.text), c.expected) << c.text;
}

} // namespace
} // namespace zelto::platform
