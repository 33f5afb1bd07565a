/*
 * Tests locale detection, placeholder filling and catalog lookup: detect_locale maps environment
 * variables to en_US or zh_CN, fill replaces named placeholders, and I18nManager translates ids of
 * either language through the test catalogs. A refused set_locale keeps the current locale, and
 * without catalogs both translate calls return the ids unchanged.
 */
#include "i18n/manager.hpp"
#include "support/env.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <map>

namespace zelto::i18n {
namespace {

using testing::env_of;

TEST(DetectLocale, FollowsTheFirstSetVariable) {
    struct Case {
        std::map<std::string, std::string> env;
        const char* expected;
    };
    // Per these cases, an empty LC_ALL counts as unset, LC_CTYPE outranks LANG, only the first
    // LANGUAGE entry decides, and zh variants map to zh_CN.
    const Case cases[] = {
        {{}, "en_US"},
        {{{"LANG", "zh_TW.UTF-8"}}, "zh_CN"},
        {{{"LANG", "zh_CN.UTF-8"}}, "zh_CN"},
        {{{"LANG", "zh"}}, "zh_CN"},
        {{{"LC_ALL", "C.UTF-8"}, {"LANG", "zh_CN.UTF-8"}}, "en_US"},
        {{{"LC_ALL", ""}, {"LC_CTYPE", "zh_HK.Big5"}, {"LANG", "en_GB"}}, "zh_CN"},
        {{{"LANGUAGE", "zh_CN:en_US"}}, "zh_CN"},
        {{{"LANGUAGE", "en_GB:zh_CN"}}, "en_US"},
        {{{"LANG", "de_DE.UTF-8"}}, "en_US"},
        {{{"LANG", "POSIX"}}, "en_US"},
        {{{"LANG", "C"}, {"LANGUAGE", "zh_CN"}}, "en_US"},
        {{{"LANG", "en_US@euro"}}, "en_US"},
        {{{"LANG", "???"}}, "en_US"},
    };
    for (const auto& c : cases) {
        std::string described;
        // std::map lists keys alphabetically, not in detect_locale's order of precedence.
        for (const auto& [k, v] : c.env)
            described += k + "=" + v + " ";
        EXPECT_EQ(detect_locale(env_of(c.env)), c.expected) << described;
    }
}

TEST(Fill, ReplacesNamedPlaceholdersOnly) {
    // Values are not scanned again, so {b} becomes the literal {a}; unknown names stay as written.
    EXPECT_EQ(fill("{a} and {a}, {b}", {{"a", "x"}, {"b", "{a}"}}), "x and x, {a}");
    EXPECT_EQ(fill("keep {path}", {}), "keep {path}");
    EXPECT_EQ(fill("{a}{a}", {{"a", ""}}), "");
}

class CatalogTest : public ::testing::Test {
protected:
    I18nManager manager{ZELTO_TEST_CATALOG_DIR, "en_US"};
};

TEST_F(CatalogTest, TranslatesIdsOfTheOtherLanguage) {
    EXPECT_EQ(manager.translate("版本与帮助"), "Version and help");
    EXPECT_EQ(manager.translate("Usage:\n"), "Usage:\n") << "English id in English";
    ASSERT_TRUE(manager.set_locale("zh_CN"));
    EXPECT_EQ(manager.translate("Usage:\n"), "用法：\n");
    EXPECT_EQ(manager.translate("版本与帮助"), "版本与帮助");
}

TEST_F(CatalogTest, FillsPlaceholdersAfterTranslation) {
    ASSERT_TRUE(manager.set_locale("zh_CN"));
    EXPECT_EQ(manager.translate("Unknown command: {cmd}", {{"cmd", "x{cmd}"}}), "未知命令：x{cmd}");
    EXPECT_EQ(manager.translate("Unknown command: {cmd}"), "未知命令：{cmd}");
}

TEST_F(CatalogTest, RefusesUnsupportedCodes) {
    for (const char* code : {"zh_cn", "fr_FR", "", "en", "zh_CN.UTF-8"}) {
        // Codes must match exactly, so lowercase and codeset suffixes are refused.
        EXPECT_FALSE(manager.set_locale(code)) << code;
        EXPECT_EQ(manager.get_locale(), "en_US");
    }
}

TEST_F(CatalogTest, SupportedLocalesAreACopyInListingOrder) {
    auto locales = manager.get_supported_locales();
    ASSERT_EQ(locales.size(), 2u);
    EXPECT_EQ(locales[0], (std::pair<std::string, std::string>{"en_US", "English"}));
    EXPECT_EQ(locales[1], (std::pair<std::string, std::string>{"zh_CN", "简体中文"}));
    // Clearing the returned vector leaves the manager's list at two entries, so the caller gets a
    // copy.
    locales.clear();
    EXPECT_EQ(manager.get_supported_locales().size(), 2u);
}

TEST(MissingCatalogs, ShowIdsUnchanged) {
    testing::TempDir empty;
    I18nManager manager(empty.path(), "zh_CN");
    EXPECT_EQ(manager.translate("Usage:\n"), "Usage:\n");
    EXPECT_EQ(manager.translate("{path} x"), "{path} x");
    EXPECT_EQ(manager.translate_plural("one file", "{n} files", 1), "one file");
    EXPECT_EQ(manager.translate_plural("one file", "{n} files", 3), "{n} files");
    // Given an argument map, {n} is also filled from the count, giving "3 files"; without one, as
    // on the line before, {n} stays.
    EXPECT_EQ(manager.translate_plural("one file", "{n} files", 3, {{"x", "y"}}), "3 files");
}

} // namespace
} // namespace zelto::i18n
