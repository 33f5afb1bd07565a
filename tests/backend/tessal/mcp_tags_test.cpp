/*
 * Checks the helpers around tool-step tags and messages. create_mcp_tag writes an [MCP:…] or
 * [REPLACE:…] prefix, extract_mcp_tag finds and strips it, and round trips between the two are
 * verified. Templates, risk labels and indicator strings are compared in a fixed locale,
 * is_mcp_message recognises tags or indicators, and MCPEventTypes classifies event names. Tests
 * that depend on translated text use the InLocale fixture, because those texts are looked up at
 * call time.
 */
#include "backend/tessal/mcp_tags.hpp"
#include "i18n/manager.hpp"

#include <chrono>
#include <gtest/gtest.h>

namespace zelto::backend::tessal {
namespace {

// Texts are compared as the system writes them: in zh_CN the Chinese ids stay as they are.
class InLocale : public ::testing::Test {
protected:
    // Saves the current locale first, so TearDown can restore whatever an earlier test left; the
    // assert stops the test if zh_CN cannot be set.
    void SetUp() override {
        saved_ = i18n::get_locale();
        ASSERT_TRUE(i18n::set_locale("zh_CN"));
    }
    void TearDown() override { i18n::set_locale(saved_); }

private:
    std::string saved_;
};

// The step id comes first when present and non-empty, followed by "|"; an empty or missing id
// leaves only the name. An ASCII "|" or "]" in either part becomes fullwidth "｜" or "］", so it
// cannot end the tag early. An empty name still produces a tag.
TEST(CreateMcpTag, PrefixIdentifierAndCleanedName) {
    struct Case {
        std::string_view tool;
        std::optional<std::string_view> step_id;
        bool replace;
        std::string_view expected;
    };
    const Case cases[] = {
        {"ls", "s1", false, "[MCP:s1|ls]"},
        {"ls", "s1", true, "[REPLACE:s1|ls]"},
        {"ls", std::nullopt, false, "[MCP:ls]"},
        {"ls", "", true, "[REPLACE:ls]"},
        {"a|b]", "x", false, "[MCP:x|a｜b］]"},
        {"ls", "s|1]", false, "[MCP:s｜1］|ls]"},
        {"", "s1", false, "[MCP:s1|]"},
        {"", std::nullopt, false, "[MCP:]"},
        {"读取文件", "步骤1", false, "[MCP:步骤1|读取文件]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(create_mcp_tag(c.tool, c.step_id, c.replace), c.expected)
            << c.tool << " / " << c.step_id.value_or("(none)");
}

// REPLACE tags are searched before MCP tags. Every tag of the winning kind is removed, and the
// first well-formed one is reported. A valid tag needs a non-empty identifier and name, with at
// most one "|". When a tag is found, white space around the result is trimmed; otherwise the text
// comes back untouched.
TEST(ExtractMcpTag, FindsReplaceTagFirstThenMcpTag) {
    struct Case {
        std::string_view content;
        std::optional<MCPTagInfo> tag;
        std::string_view cleaned;
    };
    // A field may contain "[", so "[MCP:a[MCP:b|c]" is one tag with identifier "a[MCP:b"; when the
    // outer candidate is malformed, a tag that starts inside it is still found.
    const Case cases[] = {
        {"[MCP:s1|ls]\n🔧 正在初始化工具: `ls`\n", MCPTagInfo("s1", "ls"), "🔧 正在初始化工具: `ls`"},
        {"[MCP:ls]text", MCPTagInfo("ls", "ls"), "text"},
        {"[REPLACE:s1|ls]\n✅ done\n", MCPTagInfo("s1", "ls"), "✅ done"},
        // The replace tag wins; the other kind stays in the text.
        {"[MCP:s1|ls]a[REPLACE:s2|cat]b", MCPTagInfo("s2", "cat"), "[MCP:s1|ls]ab"},
        // Every tag of the found kind is removed, the first one is reported.
        {"[REPLACE:s1|ls] one [REPLACE:s2|x] two", MCPTagInfo("s1", "ls"), "one  two"},
        {"before [MCP:s1|ls] after", MCPTagInfo("s1", "ls"), "before  after"},
        // A malformed tag is skipped and stays; the next good one counts.
        {"[MCP:bad|]x [MCP:s3|ok]y", MCPTagInfo("s3", "ok"), "[MCP:bad|]x y"},
        {"[MCP:步骤|读取文件]\n内容\n", MCPTagInfo("步骤", "读取文件"), "内容"},
        // Not tags: kept unchanged, white space included.
        {"plain answer \n", std::nullopt, "plain answer \n"},
        {"[MCP:]x", std::nullopt, "[MCP:]x"},
        {"[MCP:s1|]x", std::nullopt, "[MCP:s1|]x"},
        {"[REPLACE:]", std::nullopt, "[REPLACE:]"},
        {"[MCP:a|b|c]x", std::nullopt, "[MCP:a|b|c]x"},
        {"[MCP:s1|ls", std::nullopt, "[MCP:s1|ls"},
        {"[mcp:s1|ls]x", std::nullopt, "[mcp:s1|ls]x"},
        // Tags that begin inside an unfinished one.
        {"[MCP:a[MCP:b|c]x", MCPTagInfo("a[MCP:b", "c"), "x"},
        {"[MCP:|[MCP:x]y", MCPTagInfo("x", "x"), "[MCP:|y"},
        {"[MCP:a|[MCP:b|c]y", MCPTagInfo("b", "c"), "[MCP:a|y"},
        {"[MCP:[MCP:[MCP:", std::nullopt, "[MCP:[MCP:[MCP:"},
        {"", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        auto [tag, cleaned] = extract_mcp_tag(c.content);
        EXPECT_EQ(tag, c.tag) << c.content;
        EXPECT_EQ(cleaned, c.cleaned) << c.content;
    }
}

// For every case, with and without replace, the parsed identifier and name equal the escaped
// inputs, and the cleaned text is the line after the tag. An empty step id reads back with the
// name as identifier, and "[" is left unescaped.
TEST(ExtractMcpTag, ReadsBackWhatCreateMcpTagWrote) {
    struct Case {
        std::string_view tool;
        std::string_view step_id;
        std::string_view identifier;
        std::string_view name;
    };
    const Case cases[] = {
        {"ls", "s1", "s1", "ls"},
        {"ls", "", "ls", "ls"},
        {"a|b]", "x]|", "x］｜", "a｜b］"},
        {"tool [v2]", "id", "id", "tool [v2］"},
    };
    for (bool replace : {false, true})
        for (const auto& c : cases) {
            auto [tag, cleaned] =
                extract_mcp_tag(create_mcp_tag(c.tool, c.step_id, replace) + "\ntext\n");
            ASSERT_TRUE(tag) << c.tool;
            EXPECT_EQ(tag->identifier(), c.identifier);
            EXPECT_EQ(tag->display_name(), c.name);
            EXPECT_EQ(cleaned, "text");
        }
}

// A chunk arrives whole on the UI thread: a megabyte of hostile text must not freeze it.
TEST(ExtractMcpTag, HostileMegabyteChunksScanInLinearTime) {
    // Repeats the piece until the string reaches at least the given size.
    auto repeated = [](std::string_view piece, std::size_t bytes) {
        std::string out;
        while (out.size() < bytes)
            out += piece;
        return out;
    };
    // Each input is about a megabyte of tag openings that never complete, so no tag is found and
    // the text comes back unchanged; the half-second limit fails any scan that revisits the text
    // from every opening.
    const std::string chunks[] = {
        repeated("[MCP:", 1'000'000),
        repeated("[REPLACE:", 1'000'000),
        repeated("[MCP:", 500'000) + "a|" + repeated("[MCP:", 500'000),
        repeated("[MCP:a|", 1'000'000),
    };
    for (const auto& chunk : chunks) {
        const auto start = std::chrono::steady_clock::now();
        auto [tag, cleaned] = extract_mcp_tag(chunk);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        EXPECT_FALSE(tag) << chunk.substr(0, 20);
        EXPECT_EQ(cleaned, chunk);
        EXPECT_LT(took.count(), 0.5) << chunk.substr(0, 20);
    }
}

// U+FE0F asks for emoji presentation, which some terminals draw two columns wide and tmux
// counts as one: the right border of a box around such a text lands a column off.
TEST(MCPEmojis, NoneHangsItsWidthOnAVariationSelector) {
    const std::string_view vs16 = "\uFE0F";
    namespace E = MCPEmojis;
    // Covers each emoji constant and two templates that embed them.
    for (std::string_view emoji : {E::INIT, E::INPUT, E::OUTPUT, E::CANCEL, E::ERROR,
                                   E::WAITING_START, E::WAITING_PARAM})
        EXPECT_EQ(emoji.find(vs16), std::string_view::npos) << emoji;
    for (const std::string& text :
         {MCPMessageTemplates::cancel_message("ls"),
          MCPMessageTemplates::waiting_start_message("rm", "high", "x")})
        EXPECT_EQ(text.find(vs16), std::string::npos) << text;
}

// An empty or missing display name falls back to the identifier.
TEST(MCPTagInfo, DisplayNameFallsBackToTheIdentifier) {
    EXPECT_EQ(MCPTagInfo("s1", "ls").display_name(), "ls");
    EXPECT_EQ(MCPTagInfo("s1", "").display_name(), "s1");
    EXPECT_EQ(MCPTagInfo("s1").display_name(), "s1");
}

using MCPTemplates = InLocale;

// Each template is wrapped in newlines and puts the tool name in backticks. The waiting messages
// add a bold heading, place the risk text after the name, and end with a description line.
// format_error_message only prepends "❌ ".
TEST_F(MCPTemplates, ProgressTextsWithTheirEmojiAndFragments) {
    namespace T = MCPMessageTemplates;
    struct Case {
        std::string actual;
        std::string_view expected;
    };
    const Case cases[] = {
        {T::init_message("ls"), "\n🔧 正在初始化工具: `ls`\n"},
        {T::input_message("ls"), "\n📥 工具 `ls` 正在执行...\n"},
        {T::output_message("ls"), "\n✅ 工具 `ls` 执行完成\n"},
        {T::cancel_message("ls"), "\n⏹ 工具 `ls` 已取消\n"},
        {T::error_message("ls"), "\n❌ 工具 `ls` 执行失败\n"},
        {T::waiting_start_message("rm", "🔴 高风险", "删除文件"),
         "\n⏸ **等待用户确认执行工具**\n\n🔧 工具名称: `rm` 🔴 高风险\n\n💭 "
         "说明: "
         "删除文件\n"},
        {T::waiting_param_message("ls", "需要路径"),
         "\n📝 **等待用户输入参数**\n\n🔧 工具名称: `ls`\n\n💭 说明: 需要路径\n"},
        {format_error_message("Server error: boom"), "❌ Server error: boom"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.actual, c.expected);
}

// Switching locale changes the very next call's output, and switching back restores the Chinese
// text; the fixture restores the original locale afterwards.
TEST_F(MCPTemplates, FollowTheLocaleAtCallTime) {
    ASSERT_TRUE(i18n::set_locale("en_US"));
    EXPECT_EQ(MCPMessageTemplates::output_message("ls"), "\n✅ Tool `ls` execution completed\n");
    EXPECT_EQ(MCPMessageTemplates::waiting_param_message("ls", "path?"),
              "\n📝 **Waiting for the user to enter parameters**\n\n🔧 Tool name: `ls`\n\n"
              "💭 Description: path?\n");
    EXPECT_EQ(MCPRiskLevels::get_risk_display("low"), "🟢 Low risk");
    ASSERT_TRUE(i18n::set_locale("zh_CN"));
    EXPECT_EQ(MCPMessageTemplates::output_message("ls"), "\n✅ 工具 `ls` 执行完成\n");
}

// Only the exact lowercase "low", "medium" and "high" get their own labels; empty, unrecognised
// and uppercase levels all get the unknown label.
TEST_F(MCPTemplates, RiskDisplayOfEveryLevel) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"low", "🟢 低风险"}, {"medium", "🟡 中等风险"}, {"high", "🔴 高风险"},
        {"unknown", "⚪ 未知风险"}, {"critical", "⚪ 未知风险"},      {"", "⚪ 未知风险"},
        {"HIGH", "⚪ 未知风险"},
    };
    for (const auto& [level, display] : cases)
        EXPECT_EQ(MCPRiskLevels::get_risk_display(level), display) << level;
}

// Compared as an ordered list, including fragments that appear inside longer templates.
TEST_F(MCPTemplates, ElevenIndicatorsInOrder) {
    const std::vector<std::string> expected = {"🔧 正在初始化工具",
                                               "📥 工具",
                                               "正在执行...",
                                               "⏸ **等待用户确认执行工具**",
                                               "📝 **等待用户输入参数**",
                                               "✅ 工具",
                                               "执行完成",
                                               "⏹ 工具",
                                               "已取消",
                                               "❌ 工具",
                                               "执行失败"};
    EXPECT_EQ(MCPIndicators::all_indicators(), expected);
}

using IsMcpMessage = InLocale;

// A text counts if it contains either tag opening anywhere, even unfinished, or contains a whole
// indicator as a substring; an indicator without its emoji, or a tag name without the colon, does
// not count.
TEST_F(IsMcpMessage, TagPrefixOrIndicatorAnywhere) {
    const std::pair<std::string_view, bool> cases[] = {
        {"hello", false},
        {"", false},
        {"x [REPLACE: y", true},
        {"[MCP:", true},
        {"[MCP]", false},
        {"任务执行完成了", true},
        {"正在执行...", true},
        {"正在执行", false},
        {"工具", false},
        {"📥 工具", true},
        {"⏹ 工具 `x`", true},
        {"**等待用户输入参数**", false},
        {"📝 **等待用户输入参数**", true},
    };
    for (const auto& [content, expected] : cases)
        EXPECT_EQ(is_mcp_message(content), expected) << content;
}

// Indicators come from the current locale, so the Chinese ones stop matching after the switch,
// while tag openings match in both locales.
TEST_F(IsMcpMessage, IndicatorsFollowALocaleChange) {
    EXPECT_TRUE(is_mcp_message("执行失败"));
    EXPECT_FALSE(is_mcp_message("execution failed"));
    ASSERT_TRUE(i18n::set_locale("en_US"));
    EXPECT_FALSE(is_mcp_message("执行失败"));
    EXPECT_TRUE(is_mcp_message("the execution failed twice"));
    EXPECT_TRUE(is_mcp_message("[REPLACE:s1|ls]"));
}

// All seven step.* names listed are step events, and only output, cancel and error are final.
// Another step.* name, a non-step event and the empty string are neither.
TEST(MCPEventTypes, StepAndFinalSets) {
    const std::tuple<std::string_view, bool, bool> cases[] = {
        {"step.init", true, false},
        {"step.input", true, false},
        {"step.output", true, true},
        {"step.cancel", true, true},
        {"step.error", true, true},
        {"step.waiting_for_start", true, false},
        {"step.waiting_for_param", true, false},
        {"step.other", false, false},
        {"text.add", false, false},
        {"executor.stop", false, false},
        {"", false, false},
    };
    for (const auto& [type, step, final] : cases) {
        EXPECT_EQ(MCPEventTypes::is_step_event(type), step) << type;
        EXPECT_EQ(MCPEventTypes::is_final_state(type), final) << type;
    }
    // Every step event produces a progress message, not only the final ones.
    EXPECT_EQ(MCPEventTypes::PROGRESS_MESSAGE_EVENTS, MCPEventTypes::ALL_STEP_EVENTS);
}

} // namespace
} // namespace zelto::backend::tessal
