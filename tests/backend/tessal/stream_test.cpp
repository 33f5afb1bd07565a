/*
 * Tests the Tessal event-stream code from single lines up to whole streams. The layers are
 * TessalStreamEvent::from_line (one SSE line to an event), the event's accessors, the processor's
 * progress, statistics and special-event texts, and TessalStreamReader, which feeds lines through
 * a processor and reports what each line gave. Most tests are case tables run in a loop, with each
 * failure tagged by its line. StreamTest pins the locale to zh_CN so the expected texts match, and
 * LogCapture taps the stream logger so tests can check what was logged. A processor remembers open
 * steps between events, so tests that depend on tags use a fresh processor for each case.
 */
#include "backend/mcp_handler.hpp"
#include "backend/tessal/mcp_tags.hpp"
#include "backend/tessal/stream.hpp"
#include "i18n/manager.hpp"
#include "log/manager.hpp"
#include "support/async.hpp"

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sstream>

namespace zelto::backend::tessal {
namespace {

using namespace std::literals;

// Texts are compared as the system writes them: in zh_CN the Chinese ids stay as they are.
class StreamTest : public ::testing::Test {
protected:
    // The current locale is saved before switching so TearDown can put it back. ASSERT ends the
    // test at once if zh_CN cannot be set, because every expected text below depends on it.
    void SetUp() override {
        saved_ = i18n::get_locale();
        ASSERT_TRUE(i18n::set_locale("zh_CN"));
    }
    // Runs after failed tests too, so later tests in the same binary see the locale they started
    // with.
    void TearDown() override { i18n::set_locale(saved_); }

    // Turns a line into an event for tests that expect one. A line that is no event records a
    // non-fatal failure and yields a placeholder of type "none" with an empty object, so the test
    // goes on to fail on its own comparisons instead of dereferencing an empty optional.
    static TessalStreamEvent event(std::string_view line) {
        auto parsed = TessalStreamEvent::from_line(line);
        if (!parsed) ADD_FAILURE() << "no event: " << line;
        return parsed.value_or(TessalStreamEvent("none", EventData::object()));
    }

    // Shared by all checks within one test. Tests whose results depend on which steps are open
    // build their own processor instead.
    TessalStreamProcessor processor;

private:
    // The locale that was active before SetUp, restored in TearDown.
    std::string saved_;
};

// Lines of the stream logger, "<level> <message>", while it lives.
class LogCapture {
public:
    // level_ is initialised from logger_, which works only because logger_ is declared first.
    LogCapture()
        : logger_(log::get_logger("backend.tessal.stream"))
        , level_(logger_->level()) {
        // The sink writes into out_, which is declared before sink_ and so outlives it. The
        // destructor body detaches the sink from the logger before either member is destroyed.
        sink_ = std::make_shared<spdlog::sinks::ostream_sink_st>(out_);
        // With "%l %v" a message logs as the level name, a space and the text, for example
        // "warning 无法解析 SSE 事件". The tests search for strings of that shape.
        sink_->set_pattern("%l %v");
        // Appended beside the logger's existing sinks, so normal output goes on while the capture
        // lives.
        logger_->sinks().push_back(sink_);
        // Lowered to debug so the done-event and text-content messages, which are logged at debug,
        // are captured as well.
        logger_->set_level(spdlog::level::debug);
    }
    // Removes exactly this sink, found by pointer equality of the shared_ptr, and restores the
    // level saved at construction.
    ~LogCapture() {
        auto& sinks = logger_->sinks();
        sinks.erase(std::find(sinks.begin(), sinks.end(), sink_));
        logger_->set_level(level_);
    }
    // Everything captured so far. Each message ends with the formatter's line feed, which the
    // exact comparison in LoggedTextIsCutAfterAHundredCharacters relies on.
    std::string text() const { return out_.str(); }

private:
    log::Logger logger_;
    // The logger's level before capture began.
    spdlog::level::level_enum level_;
    std::ostringstream out_;
    // Kept so the destructor can find this sink in the logger's list.
    std::shared_ptr<spdlog::sinks::ostream_sink_st> sink_;
};

// --- Lines into events --------------------------------------------------------------------

TEST(FromLine, RecognisesDataLinesAndFixedPayloads) {
    // With type absent, from_line must return no event and data is unused. Otherwise data is the
    // exact dump expected of the event's data.
    struct Case {
        std::string_view line;
        std::optional<std::string_view> type; // absent: no event
        std::string_view data;
    };
    // [DONE], [ERROR] and [SENSITIVE] map to their types with fixed data. Only the exact heartbeat
    // text with a space gets empty data; the compact form is an ordinary object. An object without
    // a string "event" is "unknown", and member order is kept. Whitespace around the line and
    // extra spaces after "data: " are allowed. The single space after "data:" is required, markers
    // are case-sensitive, and only one whole JSON object counts.
    const Case cases[] = {
        {"data: [DONE]", "done", "{}"},
        {"  data: [DONE]\r\n", "done", "{}"},
        {"data: [ERROR]", "error", R"({"error":"Backend error occurred"})"},
        {"data: [SENSITIVE]", "sensitive",
         R"({"message":"Content contains sensitive information"})"},
        {R"(data: {"event": "heartbeat"})", "heartbeat", "{}"},
        // Not the exact heartbeat text: an ordinary event object of that type.
        {R"(data: {"event":"heartbeat"})", "heartbeat", R"({"event":"heartbeat"})"},
        {R"(data: {"event":"done"})", "done", R"({"event":"done"})"},
        {R"(data: {"content":{"text":"x"}})", "unknown", R"({"content":{"text":"x"}})"},
        {R"(data: {"event":5})", "unknown", R"({"event":5})"},
        {R"(data: {"z":1,"a":2,"m":{"y":1,"b":2}})", "unknown",
         R"({"z":1,"a":2,"m":{"y":1,"b":2}})"},
        {"data:  {\"event\":\"x\"}", "x", R"({"event":"x"})"},
        // No event.
        {"data:[DONE]", std::nullopt, ""},
        {"data: [DONE] more", std::nullopt, ""},
        {"data: [done]", std::nullopt, ""},
        {"event: message", std::nullopt, ""},
        {"id: 3", std::nullopt, ""},
        {": keep-alive", std::nullopt, ""},
        {"", std::nullopt, ""},
        {"data: ", std::nullopt, ""},
        {"DATA: {}", std::nullopt, ""},
        {"data: [1,2]", std::nullopt, ""},
        {R"(data: "text")", std::nullopt, ""},
        {"data: 42", std::nullopt, ""},
        {"data: null", std::nullopt, ""},
        {R"(data: {"event": "text.add",)", std::nullopt, ""},
        {R"(data: {"a":1} {"b":2})", std::nullopt, ""},
        {"data: {'a': 1}", std::nullopt, ""},
        // nlohmann takes a NUL for the end of its input; a line with one is no event.
        {"data: {\"a\":1}\x00{"sv, std::nullopt, ""},
    };
    // The presence check is an ASSERT so that *c.type below is reached only when the case expects
    // an event.
    for (const auto& c : cases) {
        auto parsed = TessalStreamEvent::from_line(c.line);
        ASSERT_EQ(parsed.has_value(), c.type.has_value()) << c.line;
        if (!parsed) continue;
        EXPECT_EQ(parsed->event_type(), *c.type) << c.line;
        // Comparing dumps instead of values also checks member order and how numbers are written.
        EXPECT_EQ(parsed->data().dump(), c.data) << c.line;
    }
}

// Whether two equal documents also hold the same kinds of numbers everywhere.
bool same_types(const EventData& a, const EventData& b) {
    // nlohmann's equality treats 1 and 1.0 as equal, so the type of every value is compared as
    // well. Sizes are checked first, so the paired walks below never run past the end of b.
    if (a.type() != b.type() || a.size() != b.size()) return false;
    // Objects are walked side by side in stored order, so keys must also appear in the same order,
    // which ordered_json preserves.
    if (a.is_object())
        for (auto it = a.begin(), jt = b.begin(); it != a.end(); ++it, ++jt)
            if (it.key() != jt.key() || !same_types(it.value(), jt.value())) return false;
    // Arrays are compared index by index. Equal sizes were already established.
    if (a.is_array())
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!same_types(a[i], b[i])) return false;
    // Scalars of the same type pass here. Their values are checked by the callers' equality tests.
    return true;
}

// The event reader builds its documents itself for speed; it must agree with nlohmann's
// parser on what is JSON and what the values are.
TEST(FromLine, ReadsJsonExactlyAsNlohmannDoes) {
    const std::string_view payloads[] = {
        R"({})",
        R"( { } )",
        "{\t\"a\"\r\n:\n1 }",
        R"({"":""})",
        R"({"a":"q\"b\\s\/n\nt\tr\rb\bf\f"})",
        R"({"a":"\u00e9\u4e2d\uD83D\uDE00\u0000"})",
        R"({"a":"é中😀"})",
        R"({"a":[1,-1,0,-0,1.5,-2.5e3,1E+2,1e-2,18446744073709551615,-9223372036854775808]})",
        R"({"a":18446744073709551616,"b":-9223372036854775809,"c":1e-400,"d":-1e-400})",
        R"({"a":1e400})",
        R"({"a":-1e309})",
        R"({"a":true,"b":false,"c":null,"d":[],"e":{},"f":[[{}],[[]]]})",
        R"({"a":1,"b":2,"a":3})",
        R"({"event":"text.add","content":{"text":"hi"},"flow":{"stepId":"s1"}})",
        // Malformed.
        R"({"a":01})",
        R"({"a":1.})",
        R"({"a":.5})",
        R"({"a":+1})",
        R"({"a":-})",
        R"({"a":1e})",
        R"({"a":1e+})",
        R"({"a":0x10})",
        R"({"a":tru})",
        R"({"a":nulll})",
        R"({"a":NaN})",
        R"({"a":1,})",
        R"({,"a":1})",
        R"({"a" 1})",
        R"({a:1})",
        R"({"a":[1,]})",
        R"({"a":[1 2]})",
        R"({"a":"x)",
        R"({"a":"\x"})",
        R"({"a":"\u12"})",
        R"({"a":"\u12G4"})",
        R"({"a":"\uD83D"})",
        R"({"a":"\uD83Dx"})",
        R"({"a":"\uD83D\u0041"})",
        R"({"a":"\uDE00"})",
        "{\"a\":\"tab\there\"}",
        "{\"a\":\"nl\nhere\"}",
        "{\"a\":\"\xC3\"}",
        "{\"a\":\"\xC0\x80\"}",
        "{\"a\":\"\xED\xA0\x80\"}",
        "{\"a\":\"\xF4\x90\x80\x80\"}",
        "{\"a\":\"\xF5\x80\x80\x80\"}",
        "{\"a\":\"\xE4\xB8\"}",
        "{\"a\":\"\x80\"}",
        R"({"a":1}})",
        R"({"a":{"b":1})",
    };
    for (std::string_view payload : payloads) {
        // Passing nullptr and false makes nlohmann return a discarded value instead of throwing,
        // so its verdict can be compared directly.
        auto expected = nlohmann::ordered_json::parse(payload, nullptr, false);
        auto parsed = TessalStreamEvent::from_line("data: " + std::string(payload));
        // The reader must accept exactly what nlohmann accepts. The check is an ASSERT because
        // parsed is dereferenced below.
        ASSERT_EQ(parsed.has_value(), !expected.is_discarded()) << payload;
        if (!parsed) continue;
        // Three checks together: equal values, identical serialisation (covering key order,
        // duplicates and number formatting) and the same kind of number everywhere.
        EXPECT_EQ(parsed->data(), expected) << payload;
        EXPECT_EQ(parsed->data().dump(), expected.dump()) << payload;
        EXPECT_TRUE(same_types(parsed->data(), expected)) << payload;
    }
}

// Where the reader is stricter than nlohmann's parser on purpose: a line from the network is
// the document byte for byte, with nothing before it and nothing hidden after a NUL.
TEST(FromLine, RefusesALeadingBomAndATrailingNulThatNlohmannTakes) {
    // A leading byte-order mark, a trailing NUL, and a NUL followed by a second document.
    const std::string_view payloads[] = {
        "\xEF\xBB\xBF{\"a\":1}",
        "{\"a\":1}\x00"sv,
        "{\"a\":1}\x00{\"event\":\"text.add\"}"sv,
    };
    for (std::string_view payload : payloads) {
        // The first check confirms nlohmann really accepts each payload, so the test shows a real
        // difference between the two readers.
        EXPECT_FALSE(nlohmann::ordered_json::parse(payload, nullptr, false).is_discarded())
            << "nlohmann takes " << payload;
        EXPECT_FALSE(TessalStreamEvent::from_line("data: " + std::string(payload))) << payload;
    }
}

// nested(200) gives 201 levels counting the outer object and must parse. The limit therefore lies
// somewhere above 201 levels and below 100000. At 100000 levels the test passes only if from_line
// returns normally and reports no event.
TEST(FromLine, RefusesNestingPastItsLimitWithoutCrashing) {
    // For example, nested(3) yields data: {"a":[[[]]]}.
    auto nested = [](int depth) {
        return "data: {\"a\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
    };
    EXPECT_TRUE(TessalStreamEvent::from_line(nested(200)));
    EXPECT_FALSE(TessalStreamEvent::from_line(nested(100000)));
}

// --- Accessors ----------------------------------------------------------------------------

TEST(TessalStreamEvent, AccessorsTreatMissingAndMistypedMembersAsEmpty) {
    // text is optional because get_text_content gives a value only for text.add events. For those
    // it is an empty string when the text is missing or not a string. content and metadata are the
    // expected dumps, and step is the expected is_mcp_step_event result.
    struct Case {
        std::string_view line;
        std::optional<std::string_view> text;
        std::string_view step_name, step_id, step_status, executor_status, conversation_id;
        std::string_view content, metadata;
        bool step;
    };
    // Mistyped members read as empty: numeric text, string content, string flow, array metadata,
    // numeric conversationId, and null or numeric step fields all give "" or {}. get_content keeps
    // an object even when its text is not a string, and gives {} when content is no object. A
    // [DONE] event has neither text nor step fields.
    const Case cases[] = {
        {R"(data: {"event":"text.add","conversationId":"c1","content":{"text":"hi"}})", "hi", "",
         "", "", "", "c1", R"({"text":"hi"})", "{}", false},
        {R"(data: {"event":"text.add"})", "", "", "", "", "", "", "{}", "{}", false},
        {R"(data: {"event":"text.add","content":{"text":7}})", "", "", "", "", "", "",
         R"({"text":7})", "{}", false},
        {R"(data: {"event":"text.add","content":"hi"})", "", "", "", "", "", "", "{}", "{}", false},
        {R"(data: {"event":"step.output","flow":{"stepName":"ls","stepId":"s1","stepStatus":"success","executorStatus":"running"},"metadata":{"inputTokens":1}})",
         std::nullopt, "ls", "s1", "success", "running", "", "{}", R"({"inputTokens":1})", true},
        {R"(data: {"event":"step.init","flow":"ls","metadata":[1],"conversationId":9})",
         std::nullopt, "", "", "", "", "", "{}", "{}", true},
        {R"(data: {"event":"step.init","flow":{"stepName":null,"stepId":3}})", std::nullopt, "", "",
         "", "", "", "{}", "{}", true},
        {"data: [DONE]", std::nullopt, "", "", "", "", "", "{}", "{}", false},
    };
    for (const auto& c : cases) {
        auto e = TessalStreamEvent::from_line(c.line);
        // ASSERT because e is dereferenced on every following line.
        ASSERT_TRUE(e) << c.line;
        EXPECT_EQ(e->get_text_content(), c.text) << c.line;
        EXPECT_EQ(e->get_step_name(), c.step_name) << c.line;
        EXPECT_EQ(e->get_step_id(), c.step_id) << c.line;
        EXPECT_EQ(e->get_step_status(), c.step_status) << c.line;
        EXPECT_EQ(e->get_executor_status(), c.executor_status) << c.line;
        EXPECT_EQ(e->get_conversation_id(), c.conversation_id) << c.line;
        EXPECT_EQ(e->get_content().dump(), c.content) << c.line;
        EXPECT_EQ(e->get_metadata().dump(), c.metadata) << c.line;
        EXPECT_EQ(e->is_mcp_step_event(), c.step) << c.line;
    }
}

// --- Statistics ---------------------------------------------------------------------------

TEST(FormatStatistics, NumbersOnlyInTheirOrder) {
    // The pieces always appear as ↑input, ↓output and time with "s", in that order, whatever the
    // JSON order. Token counts are truncated toward zero: 12.9 gives 12, -3.7 gives -3, and -0.5
    // gives 0 with no sign. Time keeps at most three decimals with trailing zeros dropped, so
    // 1.23456 gives 1.235, 3.0 gives 3 and ±0.0004 gives 0. Non-numeric values are skipped, and
    // non-object metadata gives an empty string.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"({"inputTokens":1200,"outputTokens":350,"timeCost":2.5})", "↑1200 ↓350 2.5s"},
        {R"({"timeCost":1,"outputTokens":2,"inputTokens":3})", "↑3 ↓2 1s"},
        {R"({"inputTokens":12.9})", "↑12"},
        {R"({"inputTokens":-3.7})", "↑-3"},
        {R"({"inputTokens":-0.5})", "↑0"},
        {R"({"inputTokens":18446744073709551615})", "↑18446744073709551615"},
        {R"({"outputTokens":7})", "↓7"},
        {R"({"timeCost":2.5})", "2.5s"},
        {R"({"timeCost":3})", "3s"},
        {R"({"timeCost":3.0})", "3s"},
        {R"({"timeCost":1.23456})", "1.235s"},
        {R"({"timeCost":0.0004})", "0s"},
        {R"({"timeCost":-0.0004})", "0s"},
        {R"({"timeCost":0.5})", "0.5s"},
        {R"({"timeCost":10.10})", "10.1s"},
        {R"({"timeCost":100})", "100s"},
        {R"({"inputTokens":"12","outputTokens":true,"timeCost":null})", ""},
        {R"({"inputTokens":[1],"timeCost":{"s":1}})", ""},
        {R"({})", ""},
        {R"([1,2])", ""},
        {R"("x")", ""},
    };
    // parse throws on invalid JSON here, so every metadata string in the table must be valid.
    for (const auto& [metadata, expected] : cases)
        EXPECT_EQ(format_statistics(nlohmann::ordered_json::parse(metadata)), expected) << metadata;
}

TEST(AppendStatistics, BeforeTheTrailingLineFeed) {
    // The suffix "  [ stats ]" goes before the final line feed. Several trailing line feeds become
    // one, so "done\n\n\n" gives "done  [ ↑1 ]\n". Text without a trailing line feed, including
    // empty text, gets the suffix at its end.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"\n✅ 工具 `ls` 执行完成\n", "\n✅ 工具 `ls` 执行完成  [ ↑1 ]\n"},
        {"done", "done  [ ↑1 ]"},
        {"done\n\n\n", "done  [ ↑1 ]\n"},
        {"\n", "  [ ↑1 ]\n"},
        {"", "  [ ↑1 ]"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(append_statistics(text, "↑1"), expected);
}

// --- Progress texts -----------------------------------------------------------------------

TEST_F(StreamTest, ProgressTextOfEachStepEvent) {
    struct Case {
        std::string_view line;
        // An absent status means format_mcp_status returns nothing for that event.
        std::optional<std::string_view> status;
    };
    // Tags are [MCP:id|name] when an id exists. Without an id, init, input, output and cancel
    // texts are untagged, while error and waiting texts use the name as tag. A missing name reads
    // as 未知工具 in error texts, but an empty name stays empty. Only output and cancel carry
    // statistics. An error status turns any type into a failure text. Unknown risk or a non-string
    // reason falls back to the default texts, as does content that is no object.
    const Case cases[] = {
        {R"(data: {"event":"step.init","flow":{"stepName":"ls","stepId":"s1"}})",
         "[MCP:s1|ls]\n🔧 正在初始化工具: `ls`\n"},
        {R"(data: {"event":"step.input","flow":{"stepName":"ls","stepId":"s1"}})",
         "[MCP:s1|ls]\n📥 工具 `ls` 正在执行...\n"},
        {R"(data: {"event":"step.input","flow":{"stepName":"ls"}})", "\n📥 工具 `ls` 正在执行...\n"},
        {R"(data: {"event":"step.output","flow":{"stepName":"ls","stepId":"s1"},"metadata":{"inputTokens":12,"outputTokens":30,"timeCost":1.5}})",
         "[MCP:s1|ls]\n✅ 工具 `ls` 执行完成  [ ↑12 ↓30 1.5s ]\n"},
        {R"(data: {"event":"step.output","flow":{"stepName":"ls","stepId":"s1"},"metadata":"fast"})",
         "[MCP:s1|ls]\n✅ 工具 `ls` 执行完成\n"},
        {R"(data: {"event":"step.cancel","flow":{"stepName":"ls"},"metadata":{"timeCost":0.5}})",
         "\n⏹ 工具 `ls` 已取消  [ 0.5s ]\n"},
        {R"(data: {"event":"step.error","flow":{"stepName":"ls","stepId":"s1"}})",
         "[MCP:s1|ls]\n❌ 工具 `ls` 执行失败\n"},
        // An error status means failure whatever the type, never with statistics, always
        // tagged.
        {R"(data: {"event":"step.output","flow":{"stepName":"ls","stepId":"s1","stepStatus":"error"},"metadata":{"inputTokens":5}})",
         "[MCP:s1|ls]\n❌ 工具 `ls` 执行失败\n"},
        {R"(data: {"event":"step.init","flow":{"stepName":"ls","executorStatus":"error"}})",
         "[MCP:ls]\n❌ 工具 `ls` 执行失败\n"},
        {R"(data: {"event":"step.input","flow":{"stepId":"s1","stepStatus":"error"}})",
         "[MCP:s1|未知工具]\n❌ 工具 `未知工具` 执行失败\n"},
        {R"(data: {"event":"step.input","flow":{"stepName":"","stepId":"s1","stepStatus":"error"}})",
         "[MCP:s1|]\n❌ 工具 `` 执行失败\n"},
        {R"(data: {"event":"step.input","flow":{"stepStatus":"error"}})",
         "[MCP:未知工具]\n❌ 工具 `未知工具` 执行失败\n"},
        {R"(data: {"event":"step.waiting_for_start","flow":{"stepName":"rm","stepId":"s1"},"content":{"risk":"high","reason":"删除文件"}})",
         "[MCP:s1|rm]\n⏸ **等待用户确认执行工具**\n\n🔧 工具名称: `rm` 🔴 高风险\n\n💭 "
         "说明: "
         "删除文件\n"},
        {R"(data: {"event":"step.waiting_for_start","flow":{"stepName":"rm"}})",
         "[MCP:rm]\n⏸ **等待用户确认执行工具**\n\n🔧 工具名称: `rm` ⚪ "
         "未知风险\n\n💭 "
         "说明: "
         "需要用户确认是否执行此工具\n"},
        {R"(data: {"event":"step.waiting_for_start","flow":{"stepName":"rm","stepId":"s1"},"content":{"risk":"critical","reason":5}})",
         "[MCP:s1|rm]\n⏸ **等待用户确认执行工具**\n\n🔧 工具名称: `rm` ⚪ "
         "未知风险\n\n💭 "
         "说明: "
         "需要用户确认是否执行此工具\n"},
        {R"(data: {"event":"step.waiting_for_param","flow":{"stepName":"ls","stepId":"s1"},"content":{"message":"需要路径","params":{"path":null}}})",
         "[MCP:s1|ls]\n📝 **等待用户输入参数**\n\n🔧 工具名称: `ls`\n\n💭 说明: 需要路径\n"},
        {R"(data: {"event":"step.waiting_for_param","flow":{"stepName":"ls","stepId":"s1"},"content":"oops"})",
         "[MCP:s1|ls]\n📝 **等待用户输入参数**\n\n🔧 工具名称: `ls`\n\n💭 说明: 需要补充参数\n"},
        {R"(data: {"event":"step.waiting_for_param"})",
         "[MCP:]\n📝 **等待用户输入参数**\n\n🔧 工具名称: ``\n\n💭 说明: 需要补充参数\n"},
        {R"(data: {"event":"step.init","flow":["ls"]})", "\n🔧 正在初始化工具: ``\n"},
        {R"(data: {"event":"text.add","content":{"text":"hi"}})", std::nullopt},
        {R"(data: {"event":"executor.stop","flow":{"stepName":"FINAL"}})", std::nullopt},
        {R"(data: {"event":"step.unknown","flow":{"stepName":"ls","stepId":"s1"}})", std::nullopt},
    };
    for (const auto& c : cases) {
        // A new processor per case, because a second text for an already open step would be tagged
        // [REPLACE:...] instead of [MCP:...].
        TessalStreamProcessor fresh;
        EXPECT_EQ(fresh.format_mcp_status(event(c.line)), c.status) << c.line;
    }
}

// A step's first text opens a progress line, later texts replace it, a final text closes
// it; the set of open steps survives between streams until reset.
TEST_F(StreamTest, TaggingFollowsTheOpenSteps) {
    // A line equal to this sentinel calls reset_status_tracking instead of being fed as an event.
    const std::string_view reset = "reset";
    // step("init", "ls", "s1") gives data:
    // {"event":"step.init","flow":{"stepName":"ls","stepId":"s1"}}. Doubled braces are literal
    // braces in fmt.
    auto step = [](std::string_view type, std::string_view name, std::string_view id) {
        return fmt::format(
            R"(data: {{"event":"step.{}","flow":{{"stepName":"{}","stepId":"{}"}}}})", type, name,
            id);
    };
    // tags holds the prefix expected of each text, "" for an untagged one. open lists the keys
    // that must still be open after the last line.
    struct Case {
        std::string_view name;
        std::vector<std::string> lines;
        std::vector<std::string_view> tags; // one per line that is not a reset
        std::vector<std::string_view> open; // keys open at the end
    };
    // In "one step through", init opens s1, input and output replace its line, and output closes
    // it, so the next input opens s1 again. A final text for an unseen step gets [MCP] and opens
    // nothing. Cancel, error and an error status also close the step. The key is the stepId, else
    // the stepName, else __anonymous_step__. Untagged texts neither open nor close a step.
    const Case cases[] = {
        {"one step through",
         {step("init", "ls", "s1"), step("input", "ls", "s1"), step("output", "ls", "s1"),
          step("input", "ls", "s1")},
         {"[MCP:s1|ls]", "[REPLACE:s1|ls]", "[REPLACE:s1|ls]", "[MCP:s1|ls]"},
         {"s1"}},
        {"final text of an unseen step",
         {step("output", "ls", "s2"), step("init", "ls", "s2")},
         {"[MCP:s2|ls]", "[MCP:s2|ls]"},
         {"s2"}},
        {"interleaved steps",
         {step("init", "ls", "a"), step("init", "cat", "b"), step("cancel", "ls", "a"),
          step("error", "cat", "b")},
         {"[MCP:a|ls]", "[MCP:b|cat]", "[REPLACE:a|ls]", "[REPLACE:b|cat]"},
         {}},
        {"waiting then its continuation",
         {step("waiting_for_start", "rm", "s1"), step("input", "rm", "s1"),
          step("output", "rm", "s1")},
         {"[MCP:s1|rm]", "[REPLACE:s1|rm]", "[REPLACE:s1|rm]"},
         {}},
        {"reset forgets open steps",
         {step("init", "ls", "s1"), std::string(reset), step("output", "ls", "s1")},
         {"[MCP:s1|ls]", "[MCP:s1|ls]"},
         {}},
        {"without a step id the name is the key",
         {step("waiting_for_start", "ls", ""), step("waiting_for_param", "ls", ""),
          R"(data: {"event":"step.input","flow":{"stepName":"ls","stepStatus":"error"}})"},
         {"[MCP:ls]", "[REPLACE:ls]", "[REPLACE:ls]"},
         {}},
        {"untagged texts leave the set alone",
         {step("waiting_for_start", "ls", ""), step("output", "ls", "")},
         {"[MCP:ls]", ""},
         {"ls"}},
        {"anonymous steps share one key",
         {step("waiting_for_param", "", ""), step("waiting_for_param", "", "")},
         {"[MCP:]", "[REPLACE:]"},
         {"__anonymous_step__"}},
        {"an error status closes the step",
         {step("init", "ls", "s1"),
          R"(data: {"event":"step.input","flow":{"stepName":"ls","stepId":"s1","executorStatus":"error"}})",
          step("input", "ls", "s1")},
         {"[MCP:s1|ls]", "[REPLACE:s1|ls]", "[MCP:s1|ls]"},
         {"s1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TessalStreamProcessor p;
        std::vector<std::string> tags;
        for (const auto& line : c.lines) {
            if (line == reset) {
                p.reset_status_tracking();
                continue;
            }
            auto status = p.format_mcp_status(event(line));
            // ASSERT because status is dereferenced below. Every non-reset line in these tables is
            // a step event that produces a text.
            ASSERT_TRUE(status) << line;
            // The tag runs from a leading '[' to the first ']'. "[MCP:s1|ls]\n🔧…" gives
            // "[MCP:s1|ls]", while an untagged text starts with "\n" and gives "".
            auto end = status->starts_with('[') ? status->find(']') + 1 : 0;
            tags.push_back(status->substr(0, end));
        }
        EXPECT_EQ(tags, std::vector<std::string>(c.tags.begin(), c.tags.end()));
        // Every candidate key is checked, so keys that should be closed are caught as well as
        // those that should be open.
        for (std::string_view key : {"s1", "s2", "a", "b", "ls", "__anonymous_step__"}) {
            bool expected = std::find(c.open.begin(), c.open.end(), key) != c.open.end();
            EXPECT_EQ(p.is_open(key), expected) << key;
        }
    }
}

TEST_F(StreamTest, StatisticsChunkOnlyForTheFinalStep) {
    const std::string_view metadata =
        R"("metadata":{"inputTokens":1200,"outputTokens":350,"timeCost":2.5})";
    // Builds an event line from a type, the raw JSON text of flow and the raw text of the metadata
    // member.
    auto stop = [&](std::string_view type, std::string_view flow, std::string_view meta) {
        return fmt::format(R"(data: {{"event":"{}","flow":{},{}}})", type, flow, meta);
    };
    const std::pair<std::string, std::optional<std::string_view>> cases[] = {
        {stop("executor.stop", R"({"stepName":"FINAL"})", metadata), "[LLM_STATS]↑1200 ↓350 2.5s"},
        {stop("executor.stop", R"({"stepName":"final"})", metadata), "[LLM_STATS]↑1200 ↓350 2.5s"},
        {stop("executor.stop", R"({"stepName":"fInAl"})", R"("metadata":{"outputTokens":7})"),
         "[LLM_STATS]↓7"},
        {stop("executor.stop", R"({"stepName":"Final answer"})", metadata), std::nullopt},
        {stop("executor.stop", R"({})", metadata), std::nullopt},
        {stop("executor.stop", R"("FINAL")", metadata), std::nullopt},
        {stop("executor.stop", R"({"stepName":"FINAL"})", R"("metadata":{})"), std::nullopt},
        {stop("executor.stop", R"({"stepName":"FINAL"})", R"("metadata":[])"), std::nullopt},
        {stop("executor.start", R"({"stepName":"FINAL"})", metadata), std::nullopt},
        {stop("step.output", R"({"stepName":"FINAL"})", metadata), std::nullopt},
    };
    // process() must put the same marker into its stats field that format_llm_stats_marker returns
    // directly.
    for (const auto& [line, expected] : cases) {
        EXPECT_EQ(processor.format_llm_stats_marker(event(line)), expected) << line;
        EXPECT_EQ(processor.process(event(line)).stats, expected) << line;
    }
}

// handle_special_events returns whether the stream stops and an optional message for the user.
// Done stops with no message, even for a done-type object with content. Error and sensitive stop
// with their messages and log the event's error or message member, or a default text when it is
// absent. Heartbeat and text events do not stop.
TEST_F(StreamTest, DoneErrorAndSensitiveEndTheStream) {
    struct Case {
        std::string_view line;
        bool stop;
        std::optional<std::string_view> message;
        std::string_view logged;
    };
    const Case cases[] = {
        {"data: [DONE]", true, std::nullopt, "debug 收到完成事件，结束流式响应"},
        {"data: [ERROR]", true, "后端服务出现错误，请稍后重试。",
         "error 收到后端错误事件: Backend error occurred"},
        {"data: [SENSITIVE]", true, "响应内容包含敏感信息，已被系统屏蔽。",
         "warning 收到敏感内容事件: Content contains sensitive information"},
        {R"(data: {"event":"error"})", true, "后端服务出现错误，请稍后重试。",
         "error 收到后端错误事件: Unknown error"},
        {R"(data: {"event":"error","error":{"code":7}})", true, "后端服务出现错误，请稍后重试。",
         R"(error 收到后端错误事件: {"code":7})"},
        {R"(data: {"event":"sensitive"})", true, "响应内容包含敏感信息，已被系统屏蔽。",
         "warning 收到敏感内容事件: Sensitive content detected"},
        {R"(data: {"event":"done","content":{"text":"x"}})", true, std::nullopt, ""},
        {R"(data: {"event": "heartbeat"})", false, std::nullopt, ""},
        {R"(data: {"event":"text.add","content":{"text":"x"}})", false, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        // A new capture per case, so each case sees only its own logging. Where logged is empty,
        // find returns 0 and the log check always passes.
        LogCapture log;
        auto [stop, message] = processor.handle_special_events(event(c.line));
        EXPECT_EQ(stop, c.stop) << c.line;
        EXPECT_EQ(message, c.message) << c.line;
        EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
    }
}

// --- Whole streams ------------------------------------------------------------------------

// What a consumer receives, in order, when lines are driven as the header describes;
// handler calls show as "<start>" and "<param>".
std::vector<std::string> deliveries(TessalStreamProcessor& processor,
                                    const std::vector<std::string_view>& lines) {
    // Per event line, the order is progress text, handler marker, statistics marker, then text. A
    // stop pushes only its message and ends the loop, so no later line is fed. finish() may then
    // add a closing message.
    std::vector<std::string> out;
    TessalStreamReader reader(processor);
    for (auto line : lines) {
        auto step = reader.feed_line(line);
        // Only event lines carry output. Blank, non-event, malformed and after-stop lines add
        // nothing.
        if (step.kind != TessalLineKind::event) continue;
        const auto& o = step.output;
        if (o.stop) {
            if (o.stop_message) out.push_back(*o.stop_message);
            break;
        }
        if (o.status) out.push_back(*o.status);
        if (o.waiting == MCPWaiting::for_start) out.push_back("<start>");
        if (o.waiting == MCPWaiting::for_param) out.push_back("<param>");
        if (o.stats) out.push_back(*o.stats);
        if (o.text) out.push_back(*o.text);
    }
    // The cases below show that finish gives the no-content message only when the stream produced
    // nothing. A progress text is enough to avoid it, as the parameter case shows, and a stop
    // message also suppresses it.
    if (auto message = reader.finish()) out.push_back(*message);
    return out;
}

// In "answer with a tool step", init opens s1 and the waiting event replaces it and asks for
// <start>. Output replaces it again with "  [ 1s ]", and the final stop yields [LLM_STATS]↑9.
// [DONE] stops silently, so "late" is never delivered. Heartbeat, executor.start and empty text
// produce nothing, so a stream of only those gets the no-content message.
TEST_F(StreamTest, StreamsGiveTheirChunksInOrder) {
    const std::string_view init =
        R"(data: {"event":"step.init","flow":{"stepName":"ls","stepId":"s1"}})";
    const std::string_view wait =
        R"(data: {"event":"step.waiting_for_start","flow":{"stepName":"ls","stepId":"s1"},"content":{"risk":"low","reason":"看看"}})";
    const std::string_view param =
        R"(data: {"event":"step.waiting_for_param","flow":{"stepName":"ls","stepId":"s1"},"content":{"message":"路径?"}})";
    const std::string_view output =
        R"(data: {"event":"step.output","flow":{"stepName":"ls","stepId":"s1"},"metadata":{"timeCost":1}})";
    const std::string_view final_stop =
        R"(data: {"event":"executor.stop","flow":{"stepName":"FINAL"},"metadata":{"inputTokens":9}})";
    struct Case {
        std::string_view name;
        std::vector<std::string_view> lines;
        std::vector<std::string_view> expected;
    };
    const Case cases[] = {
        {"only done", {"data: [DONE]"}, {"服务暂时无法响应，请稍后重试。"}},
        {"nothing at all", {}, {"服务暂时无法响应，请稍后重试。"}},
        {"error first",
         {"data: [ERROR]", R"(data: {"event":"text.add","content":{"text":"x"}})"},
         {"后端服务出现错误，请稍后重试。"}},
        {"sensitive after text",
         {R"(data: {"event":"text.add","content":{"text":"Hi"}})", "data: [SENSITIVE]"},
         {"Hi", "响应内容包含敏感信息，已被系统屏蔽。"}},
        {"answer with a tool step",
         {R"(data: {"event":"text.add","content":{"text":"Let me look."}})", init, wait, output,
          R"(data: {"event":"text.add","content":{"text":"Done."}})", final_stop, "data: [DONE]",
          R"(data: {"event":"text.add","content":{"text":"late"}})"},
         {"Let me look.", "[MCP:s1|ls]\n🔧 正在初始化工具: `ls`\n",
          "[REPLACE:s1|ls]\n⏸ **等待用户确认执行工具**\n\n🔧 工具名称: `ls` "
          "🟢 "
          "低风险\n\n💭 "
          "说明: 看看\n",
          "<start>", "[REPLACE:s1|ls]\n✅ 工具 `ls` 执行完成  [ 1s ]\n", "Done.", "[LLM_STATS]↑9"}},
        {"waiting for parameters ends the asking stream",
         {param, "data: [DONE]"},
         {"[MCP:s1|ls]\n📝 **等待用户输入参数**\n\n🔧 工具名称: `ls`\n\n💭 说明: 路径?\n", "<param>"}},
        {"noise only",
         {"", "   ", ": ping", "event: message", R"(data: {"event": "heartbeat"})",
          R"(data: {"event":"executor.start"})",
          R"(data: {"event":"text.add","content":{"text":""}})", "data: [DONE]"},
         {"服务暂时无法响应，请稍后重试。"}},
        {"bad lines are skipped",
         {"data: [1,2]", R"(data: {"event":"text.add"})",
          R"(data: {"event":"text.add","content":{"text":5}})", "data: {broken",
          R"(data: {"event":"text.add","content":{"text":"ok"}})"},
         {"ok"}},
    };
    for (const auto& c : cases) {
        // A new processor per case, so open steps from one stream do not change the tags of the
        // next.
        TessalStreamProcessor p;
        EXPECT_EQ(deliveries(p, c.lines),
                  std::vector<std::string>(c.expected.begin(), c.expected.end()))
            << c.name;
    }
}

TEST_F(StreamTest, ReaderCountsEventsAndIgnoresLinesAfterTheEnd) {
    TessalStreamReader reader(processor);
    // Blank means empty or whitespace only. Non-data lines and data that is no object are
    // not_an_event. Heartbeat and [DONE] count as events. Every line after the stop is after_stop,
    // even [ERROR].
    const std::pair<std::string_view, TessalLineKind> lines[] = {
        {"", TessalLineKind::blank},
        {" \t\r", TessalLineKind::blank},
        {"event: x", TessalLineKind::not_an_event},
        {"data: 1", TessalLineKind::not_an_event},
        {R"(data: {"event": "heartbeat"})", TessalLineKind::event},
        {R"(data: {"event":"text.add","content":{"text":"a"}})", TessalLineKind::event},
        {"data: [DONE]", TessalLineKind::event},
        {R"(data: {"event":"text.add","content":{"text":"b"}})", TessalLineKind::after_stop},
        {"data: [ERROR]", TessalLineKind::after_stop},
    };
    for (const auto& [line, kind] : lines)
        EXPECT_EQ(reader.feed_line(line).kind, kind) << line;
    // Three events: the heartbeat, the text and [DONE]. has_content comes from the text "a", so
    // finish has nothing to add.
    EXPECT_EQ(reader.event_count(), 3u);
    EXPECT_TRUE(reader.has_content());
    EXPECT_TRUE(reader.stopped());
    EXPECT_EQ(reader.finish(), std::nullopt);
}

TEST_F(StreamTest, ReaderHandsOutTheEventWithItsConversationId) {
    TessalStreamReader reader(processor);
    auto step = reader.feed_line(
        R"(data: {"event":"text.add","conversationId":"c1","content":{"text":"a"}})");
    // feed_line returns the parsed event alongside its output, so the caller can read members such
    // as conversationId. ASSERT because the event is dereferenced below.
    ASSERT_TRUE(step.event);
    EXPECT_EQ(step.event->get_conversation_id(), "c1");
    EXPECT_EQ(step.output.text, "a");
}

// An array, an unfinished object and a text.add without text each log a warning instead of
// throwing. A new reader per case keeps an earlier stop from hiding the next line.
TEST_F(StreamTest, BadInputIsSkippedWithAWarning) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"data: [1]", "warning 无法解析 SSE 事件"},
        {"data: {\"a\":", "warning 无法解析 SSE 事件"},
        {R"(data: {"event":"text.add"})", "warning text.add 事件缺少文本，已跳过"},
    };
    for (const auto& [line, logged] : cases) {
        LogCapture log;
        TessalStreamReader reader(processor);
        // The result is discarded because only the absence of an exception and the logged warning
        // matter.
        EXPECT_NO_THROW(reader.feed_line(line)) << line;
        EXPECT_NE(log.text().find(logged), std::string::npos) << line << "\n" << log.text();
    }
}

TEST_F(StreamTest, AFlowOrContentThatIsNoObjectEndsTheStream) {
    struct Case {
        std::string_view line;
        std::string_view problem; // empty: an ordinary event
    };
    // A member that the event type reads must be an object when present: content for text.add and
    // waiting_for_param, and flow for step events and executor.stop. Otherwise the line is
    // malformed, with a problem text naming the member and the event type. from_line and
    // format_mcp_status accept such events, as the earlier tables show; the reader is what refuses
    // them.
    const Case cases[] = {
        {R"(data: {"event":"text.add","content":"oops"})",
         R"("content" member of the text.add event)"},
        {R"(data: {"event":"step.init","flow":"ls"})", R"("flow" member of the step.init event)"},
        {R"(data: {"event":"step.waiting_for_param","flow":{},"content":[]})",
         R"("content" member of the step.waiting_for_param event)"},
        {R"(data: {"event":"executor.stop","flow":7})",
         R"("flow" member of the executor.stop event)"},
        // Members that are never read do not matter.
        {R"(data: {"event":"step.init","flow":{"stepName":"ls"},"content":"x"})", ""},
        {R"(data: {"event":"executor.start","flow":7,"content":[]})", ""},
        {R"(data: {"event":"text.add","flow":"x","content":{"text":"a"}})", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        TessalStreamReader reader(processor);
        // A new reader per case, because a malformed line stops the reader that saw it.
        TessalLineResult step = reader.feed_line(c.line);
        if (c.problem.empty()) {
            EXPECT_EQ(step.kind, TessalLineKind::event);
            continue;
        }
        EXPECT_EQ(step.kind, TessalLineKind::malformed);
        EXPECT_NE(step.problem.find(c.problem), std::string::npos) << step.problem;
        // A malformed line ends the stream, so the very next line is already after_stop.
        EXPECT_EQ(reader.feed_line(R"(data: {"event":"text.add","content":{"text":"b"}})").kind,
                  TessalLineKind::after_stop);
    }
}

TEST_F(StreamTest, NoContentMessageIsLogged) {
    LogCapture log;
    // The argument is the event total, which appears in the logged warning, here as 4.
    EXPECT_EQ(processor.get_no_content_message(4), "服务暂时无法响应，请稍后重试。");
    EXPECT_NE(log.text().find("warning 流式响应完成但未产生任何文本内容 - 事件总数: 4"),
              std::string::npos);
}

TEST_F(StreamTest, LoggedTextIsCutAfterAHundredCharacters) {
    const std::string hundred = [] {
        std::string text;
        // 100 copies of a three-byte character, 300 bytes in UTF-8. The cut counts characters, not
        // bytes, so this text is logged whole.
        for (int i = 0; i < 100; ++i)
            text += "中";
        return text;
    }();
    // 101 characters gives the first 100 followed by "...". 150 ASCII letters give 100 letters and
    // "...". Text of exactly 100 characters gets no suffix.
    const std::pair<std::string, std::string> cases[] = {
        {"short", "debug 产生文本内容: short\n"},
        {hundred, "debug 产生文本内容: " + hundred + "\n"},
        {hundred + "x", "debug 产生文本内容: " + hundred + "...\n"},
        {std::string(150, 'a'), "debug 产生文本内容: " + std::string(100, 'a') + "...\n"},
    };
    for (const auto& [text, logged] : cases) {
        LogCapture log;
        processor.log_text_content(text);
        // Exact equality, so the text message must be the only thing logged and must end with a
        // line feed.
        EXPECT_EQ(log.text(), logged);
    }
}

// --- The event handler --------------------------------------------------------------------

class RecordingHandler : public MCPEventHandler {
public:
    // Records each call as "start" followed by the content's risk, with value() giving "" when the
    // risk is missing.
    boost::asio::awaitable<void> handle_waiting_for_start(TessalStreamEvent event) override {
        calls.push_back("start " + event.get_content().value("risk", ""));
        co_return;
    }
    boost::asio::awaitable<void> handle_waiting_for_param(TessalStreamEvent event) override {
        // Dumps params as received. The content keeps its member order, so z stays before a.
        calls.push_back("param " + event.get_content()["params"].dump());
        co_return;
    }
    // Handler calls in the order they were awaited.
    std::vector<std::string> calls;
};

TEST_F(StreamTest, WaitingEventsReachTheHandlerWithTheirContent) {
    boost::asio::io_context io;
    RecordingHandler handler;
    // The reader only reports which wait an event needs. The caller decides to await the handler
    // and passes the event from the line result. step.init needs neither wait, so it adds no call.
    auto drive = [&]() -> boost::asio::awaitable<void> {
        TessalStreamReader reader(processor);
        for (
            std::string_view line : {
                R"(data: {"event":"step.waiting_for_start","flow":{"stepName":"rm"},"content":{"risk":"high"}})",
                R"(data: {"event":"step.waiting_for_param","flow":{"stepName":"ls"},"content":{"params":{"z":null,"a":""}}})",
                R"(data: {"event":"step.init","flow":{"stepName":"ls"}})",
            }) {
            auto step = reader.feed_line(line);
            if (step.output.waiting == MCPWaiting::for_start)
                co_await handler.handle_waiting_for_start(*step.event);
            if (step.output.waiting == MCPWaiting::for_param)
                co_await handler.handle_waiting_for_param(*step.event);
        }
    };
    testing::run_on(io, drive());
    // Exactly two calls in stream order, with params dumped as {"z":null,"a":""} because member
    // order is preserved.
    EXPECT_EQ(handler.calls,
              (std::vector<std::string>{"start high", R"(param {"z":null,"a":""})"}));
}

} // namespace
} // namespace zelto::backend::tessal
