// Every message id in the sources has a real translation in the other language's
// catalog, with the same placeholders.
#include "i18n/manager.hpp"
#include "support/temp_dir.hpp"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <set>

namespace zelto::i18n {
namespace {
namespace fs = std::filesystem;

struct MessageId {
    std::string singular;
    std::string plural; // empty unless extracted from _n
};

// A backslash before n, t or r gives that control character, and before any other character gives
// the character itself, so \" yields a quote; a backslash that ends the input is kept as is.
std::string unescape(const std::string& quoted) {
    std::string out;
    for (size_t i = 0; i < quoted.size(); ++i) {
        if (quoted[i] != '\\' || i + 1 == quoted.size()) {
            out += quoted[i];
            continue;
        }
        char c = quoted[++i];
        out += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
    }
    return out;
}

// The msgid/msgid_plural entries of a PO template, header excluded.
std::vector<MessageId> parse_pot(const std::string& text) {
    std::vector<MessageId> ids;
    // Field that continuation lines append to; msgstr resets it to null so translation text never
    // joins an id.
    std::string* current = nullptr;
    std::istringstream in(text);
    static const std::regex keyword(R"(^(msgid|msgid_plural|msgstr(\[\d+\])?) \"(.*)\"$)");
    static const std::regex continuation(R"(^\"(.*)\"$)");
    std::smatch m;
    for (std::string line; std::getline(in, line);) {
        if (std::regex_match(line, m, keyword)) {
            if (m[1] == "msgid") {
                ids.push_back({});
                current = &ids.back().singular;
            } else if (m[1] == "msgid_plural") {
                current = &ids.back().plural;
            } else {
                current = nullptr;
            }
            if (current) *current += unescape(m[3]);
        } else if (current && std::regex_match(line, m, continuation)) {
            *current += unescape(m[1]);
        }
    }
    // The header's msgid is "" with nothing after it, so dropping empty singulars removes it,
    // while a msgid that opens with "" keeps the text of its continuation lines.
    std::erase_if(ids, [](const MessageId& id) { return id.singular.empty(); });
    return ids;
}

// Runs xgettext over every .cpp and .hpp under ZELTO_SOURCE_DIR, writing into a temporary
// directory; a nonzero exit is reported as a failure but the output is still parsed.
std::vector<MessageId> extract_ids() {
    testing::TempDir out;
    std::vector<std::string> sources;
    for (const auto& entry : fs::recursive_directory_iterator(ZELTO_SOURCE_DIR)) {
        auto ext = entry.path().extension();
        if (ext == ".cpp" || ext == ".hpp") sources.push_back(entry.path().string());
    }
    // _n:1,2 takes the singular and plural from the first two arguments, which is what fills
    // msgid_plural.
    std::string command = std::string(ZELTO_XGETTEXT) +
                          " --language=C++ --keyword=_ --keyword=_n:1,2 --keyword=N_"
                          " --from-code=UTF-8 -o " +
                          (out / "messages.pot").string();
    for (const auto& source : sources)
        command += " '" + source + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return parse_pot(testing::read_text(out / "messages.pot"));
}

// The loop stops two bytes before the end, since a three-byte sequence needs two continuation
// bytes after its lead byte.
bool is_chinese(const std::string& text) {
    // Any code point from U+3000 on (CJK punctuation and ideographs) in UTF-8.
    for (size_t i = 0; i + 2 < text.size(); ++i)
        if (static_cast<unsigned char>(text[i]) >= 0xE3) return true;
    return false;
}

// A multiset, so a repeated placeholder counts twice and "{a} {a}" differs from "{a}".
std::multiset<std::string> placeholders(const std::string& text) {
    static const std::regex pattern(R"(\{[a-z_]+\}|%s|%d)");
    std::multiset<std::string> found;
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it)
        found.insert(it->str());
    return found;
}

TEST(CatalogCoverage, EveryIdHasATranslationWithItsPlaceholders) {
    auto ids = extract_ids();
    ASSERT_FALSE(ids.empty());
    I18nManager manager(ZELTO_TEST_CATALOG_DIR, "en_US");
    for (const auto& id : ids) {
        // Ids with neither a Latin letter nor Chinese text, such as bare punctuation, are skipped.
        if (!std::regex_search(id.singular, std::regex("[A-Za-z]")) && !is_chinese(id.singular))
            continue;
        // Chinese ids are looked up in en_US and all others in zh_CN; a result equal to the id
        // means no entry was found.
        ASSERT_TRUE(manager.set_locale(is_chinese(id.singular) ? "en_US" : "zh_CN"));
        // Plural ids are checked at count 1 only, so the singular form's placeholders are what get
        // compared.
        std::string translated = id.plural.empty()
                                     ? manager.translate(id.singular)
                                     : manager.translate_plural(id.singular, id.plural, 1);
        EXPECT_NE(translated, id.singular)
            << "no " << manager.get_locale() << " translation for: " << id.singular;
        EXPECT_EQ(placeholders(translated), placeholders(id.singular))
            << "placeholders differ for: " << id.singular;
    }
}

TEST(CatalogCoverage, PotParserReadsMultiLineAndPluralEntries) {
    // A header, a msgid split over continuation lines with \n and \" escapes, and a plural entry;
    // the header must be dropped.
    auto ids = parse_pot("msgid \"\"\nmsgstr \"\"\n\"Header: x\\n\"\n\n"
                         "msgid \"\"\n\"a\\n\"\n\"b \\\"q\\\"\"\nmsgstr \"\"\n\n"
                         "msgid \"one\"\nmsgid_plural \"{n} many\"\nmsgstr[0] \"\"\n");
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[0].singular, "a\nb \"q\"");
    EXPECT_EQ(ids[1].singular, "one");
    EXPECT_EQ(ids[1].plural, "{n} many");
}

// Chinese runs a filled-in name straight into the sentence: "设置在此版本中尚不可用。", not
// "设置 在此版本中尚不可用。". (A space before a number or Latin text is fine.)
TEST(CatalogCoverage, ChineseTextsPutNoSpaceBetweenANameAndTheSentence) {
    std::ifstream po(fs::path(ZELTO_SOURCE_DIR) / "i18n/locales/zh_CN/LC_MESSAGES/messages.po");
    ASSERT_TRUE(po);
    // A closing brace, a space, then a character of the CJK blocks (lead bytes E3..E9).
    static const std::regex stray(R"(\} [\xE3-\xE9])");
    for (std::string line; std::getline(po, line);)
        if (line.rfind("msgstr", 0) == 0) {
            EXPECT_FALSE(std::regex_search(line, stray)) << line;
        }
}

} // namespace
} // namespace zelto::i18n
