#include "platform/files.hpp"
#include "platform/utf8.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace zelto::platform {
namespace {
namespace fs = std::filesystem;

TEST(WriteFileAtomic, CreatesParentsAndSetsModeEvenOverAnOlderFile) {
    testing::TempDir dir;
    fs::path path = dir / "a/b/file";
    write_file_atomic(path, "one", 0644);
    testing::write_text(path, "old");
    fs::permissions(path, fs::perms(0666));
    write_file_atomic(path, "two", 0600);
    EXPECT_EQ(testing::read_text(path), "two");
    EXPECT_EQ(testing::mode_of(path), fs::perms(0600));
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), {}), 1);
}

TEST(WriteFileAtomic, FailureLeavesTheOldFileAndNoTemporary) {
    testing::TempDir dir;
    fs::path path = dir / "target";
    fs::create_directories(path / "occupied"); // renaming a file over a non-empty directory fails
    EXPECT_THROW(write_file_atomic(path, "new", 0600), fs::filesystem_error);
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 1);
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
