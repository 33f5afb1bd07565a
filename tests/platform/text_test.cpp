/*
 * Tests the string helpers: trimming all ASCII white space while leaving multibyte text intact,
 * lowering ASCII case, case-insensitive equality, stripping trailing slashes, and replace_all.
 */
#include "platform/text.hpp"

#include <gtest/gtest.h>

namespace zelto::platform {
namespace {

TEST(Text, TrimCaseAndSlashes) {
    EXPECT_EQ(trim(" \t\r\n x y \v\f"), "x y");
    EXPECT_EQ(trim(" \t "), "");
    EXPECT_EQ(trim("中文 "), "中文");
    EXPECT_EQ(trim_end("  indented\t\r\n"), "  indented");
    EXPECT_EQ(trim_end(" \n"), "");
    EXPECT_EQ(to_lower("Bash ZSH 中"), "bash zsh 中");
    EXPECT_TRUE(iequals("Content-Type", "content-type"));
    EXPECT_FALSE(iequals("Host", "Hosts"));
    EXPECT_EQ(without_trailing_slashes("http://h:1/v1//"), "http://h:1/v1");
    EXPECT_EQ(without_trailing_slashes("/"), "");
}

TEST(Text, ReplaceAllDoesNotRescanWhatItInserted) {
    EXPECT_EQ(replace_all("/a/VRAK/b/VRAK/", "/VRAK/", "/VRAK/update/"),
              "/a/VRAK/update/b/VRAK/update/");
    // Scanning resumes after each inserted "aa", so "aaa" gives six a's instead of matching its
    // own output again.
    EXPECT_EQ(replace_all("aaa", "a", "aa"), "aaaaaa");
    EXPECT_EQ(replace_all("abc", "x", "y"), "abc");
    EXPECT_EQ(replace_all("", "a", "b"), "");
    // An empty pattern leaves the text unchanged rather than matching at every position.
    EXPECT_EQ(replace_all("abc", "", "x"), "abc");
}

} // namespace
} // namespace zelto::platform
