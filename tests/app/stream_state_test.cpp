/*
 * Tests the stream renderer that turns incoming chunks into actions on the output area: when held
 * text is flushed by size or time, which block kind each run of output gets, how tool steps fill
 * progress and waiting blocks, how scrolls are throttled, and how a cancel voids deferred work.
 * `Screen` applies the actions and fails on any action that does not suit its block's kind;
 * `Driver` ties one renderer, one stream state and one screen together. Times are offsets from
 * `T0`, fed in by hand. `MarkdownRenderDebounce` and `detect_waiting_state` are tested on their
 * own at the end.
 */
#include "app/chat/stream_state.hpp"
#include "backend/tessal/mcp_tags.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zelto::app {
namespace {

using namespace std::chrono_literals;

// A fixed origin away from the clock's zero value; every time in these tests is an offset from it
// through `at`.
const TimePoint T0 = TimePoint{} + 1000h;

TimePoint at(Clock::duration offset) {
    return T0 + offset;
}

// The output area as the actions leave it; a wrong action for a block's kind fails.
struct Screen {
    struct Block {
        BlockKind kind;
        std::string text;
        bool operator==(const Block&) const = default;
    };
    std::vector<BlockId> order;
    std::map<BlockId, Block> blocks;
    std::vector<ScrollToEnd> scrolls;

    // Each action goes to the `apply` overload for its type through `std::visit`.
    void apply(const StreamStep& step) {
        for (const Action& action : step.actions)
            std::visit([this](const auto& a) { apply(a); }, action);
    }
    // Ids must be new: a second open of the same id fails, so a renderer reusing a block must
    // append or replace instead.
    void apply(const OpenBlock& a) {
        ASSERT_FALSE(blocks.contains(a.id)) << "block opened twice: " << a.id;
        order.push_back(a.id);
        blocks[a.id] = {a.kind, a.text};
    }
    // Appending is allowed only to text and markdown blocks.
    void apply(const AppendText& a) {
        ASSERT_TRUE(blocks.contains(a.id));
        Block& b = blocks[a.id];
        ASSERT_TRUE(b.kind == BlockKind::text || b.kind == BlockKind::markdown);
        b.text += a.text;
    }
    // Replacing is allowed only in a waiting block.
    void apply(const ReplaceText& a) {
        ASSERT_TRUE(blocks.contains(a.id));
        ASSERT_EQ(blocks[a.id].kind, BlockKind::waiting);
        blocks[a.id].text = a.text;
    }
    void apply(const UpsertStep& a) {
        ASSERT_TRUE(blocks.contains(a.id));
        ASSERT_EQ(blocks[a.id].kind, BlockKind::progress);
        // `content` is the whole text of the progress block, so it replaces what the block held.
        blocks[a.id].text = a.content;
    }
    void apply(const ScrollToEnd& a) { scrolls.push_back(a); }

    // Blocks in the order they were opened, which is the order on screen.
    std::vector<Block> shown() const {
        std::vector<Block> out;
        for (BlockId id : order)
            out.push_back(blocks.at(id));
        return out;
    }
    void clear() {
        // Scrolls are kept: clearing the area does not forget which scrolls were asked for.
        order.clear();
        blocks.clear();
    }
};

std::ostream& operator<<(std::ostream& out, const Screen::Block& b) {
    // Indexed by the enum's value, so this assumes the kinds are declared in this order.
    static const char* names[] = {"text", "markdown", "progress", "waiting"};
    return out << names[static_cast<int>(b.kind)] << ":" << testing::PrintToString(b.text);
}

using services::OutputKind;

// A piece whose kind its producer gives: the framework client's progress and statistics.
struct Piece {
    std::string text;
    OutputKind kind;
};

// A chunk and the time, from `T0`, at which it arrives; without a kind it is an answer. The tests
// also pass `false` as the third value for command output, which is shown as plain text.
struct Chunk {
    Chunk(Clock::duration t, std::string text, OutputKind kind = OutputKind::answer)
        : t(t)
        , text(std::move(text))
        , kind(kind) {}
    Chunk(Clock::duration t, Piece piece)
        : t(t)
        , text(std::move(piece.text))
        , kind(piece.kind) {}
    Clock::duration t;
    std::string text;
    OutputKind kind;
};

// A renderer, one stream and the screen it fills.
struct Driver {
    StreamRenderer renderer;
    Screen screen;
    // Declared after `renderer` so the renderer exists when the request is begun at `T0`.
    StreamState state = renderer.begin_request(T0);

    StreamStep send(const Chunk& c) {
        StreamStep step = renderer.on_chunk(state, c.text, c.kind, at(c.t));
        screen.apply(step);
        return step;
    }
    void send_all(const std::vector<Chunk>& chunks) {
        for (const Chunk& c : chunks)
            if (send(c).stop) break;
    }
    void finish(Clock::duration t) { screen.apply(renderer.finish_stream(state, at(t))); }
    std::string last_text() const {
        // The text of the most recently opened block, or empty before any block was opened.
        return screen.order.empty() ? "" : screen.blocks.at(screen.order.back()).text;
    }
};

using B = Screen::Block;
constexpr auto TEXT = BlockKind::text;
constexpr auto MD = BlockKind::markdown;
constexpr auto PROGRESS = BlockKind::progress;
constexpr auto WAITING = BlockKind::waiting;

Piece mcp(std::string step, std::string tool, std::string text) {
    // Tool and step id form the tag put in front of the text; the chunk is of progress kind, which
    // is the only kind whose tags the renderer reads.
    return {backend::tessal::create_mcp_tag(tool, step) + text, OutputKind::progress};
}
Piece replace(std::string step, std::string tool, std::string text) {
    // The same tag with its replace flag set, for a new status of an existing step.
    return {backend::tessal::create_mcp_tag(tool, step, true) + text, OutputKind::progress};
}
Piece stats(std::string text) {
    // Only a chunk of statistics kind has its marker read; the same marker in other kinds is text.
    return {"[LLM_STATS]" + text, OutputKind::stats};
}

// The cases agree with an interval of twice the average, kept between 80 and 800 ms, and a
// threshold of 4096 plus 81920 per second of average, capped at 65536: 0.1 s gives 200 ms and
// 12288. Without an average, or for output that is not Markdown, the base limits hold.
TEST(StreamFlushLimits, WidenWithTheMarkdownRenderAverage) {
    struct Case {
        std::optional<double> ema;
        bool markdown;
        Clock::duration interval;
        std::size_t threshold;
    };
    const std::vector<Case> cases{
        {std::nullopt, true, 80ms, 4096},  {0.01, true, 80ms, 4915},    {0.05, true, 100ms, 8192},
        {0.1, true, 200ms, 12288},         {0.4, true, 800ms, 36864},   {0.75, true, 800ms, 65536},
        {30.0, true, 800ms, 65536},        {1e300, true, 800ms, 65536}, {0.4, false, 80ms, 4096},
        {std::nullopt, false, 80ms, 4096},
    };
    for (const Case& c : cases) {
        FlushLimits got = flush_limits(c.ema, c.markdown);
        EXPECT_EQ(got.interval, c.interval) << c.ema.value_or(-1) << " markdown " << c.markdown;
        EXPECT_EQ(got.char_threshold, c.threshold)
            << c.ema.value_or(-1) << " markdown " << c.markdown;
    }
}

TEST(StreamFlushLimits, AverageWidensAfterSlowRendersAndNarrowsBack) {
    StreamRenderer renderer;
    // The first measurement becomes the average: 0.25 s gives 500 ms and 4096 + 20480 = 24576.
    renderer.report_markdown_render_duration(0.25s);
    EXPECT_EQ(renderer.markdown_flush_limits().interval, 500ms);
    EXPECT_EQ(renderer.markdown_flush_limits().char_threshold, 24576u);

    // Failed or nonsensical measurements leave the average alone.
    renderer.report_markdown_render_duration(0s);
    renderer.report_markdown_render_duration(-1s);
    EXPECT_DOUBLE_EQ(*renderer.markdown_render_average(), 0.25);

    renderer.report_markdown_render_duration(0.01s);
    // Each later measurement counts one fifth: 0.2·0.01 + 0.8·0.25 = 0.202 s, whose double is 404
    // ms.
    EXPECT_DOUBLE_EQ(*renderer.markdown_render_average(), 0.2 * 0.01 + 0.8 * 0.25);
    EXPECT_EQ(renderer.markdown_flush_limits().interval, 404ms);

    // After 40 more the average is within a hair of 0.01 s: the interval falls to its 80 ms floor
    // and the threshold to about 4917.
    for (int i = 0; i < 40; ++i)
        renderer.report_markdown_render_duration(0.01s);
    EXPECT_EQ(renderer.markdown_flush_limits().interval, 80ms);
    EXPECT_LT(renderer.markdown_flush_limits().char_threshold, 4950u);
}

// What the block being filled shows after each chunk.
TEST(StreamFlush, SizeAndTimeRules) {
    struct Case {
        const char* name;
        std::optional<Seconds> render_time;
        std::vector<Chunk> chunks;
        std::vector<std::string> shown;
    };
    const std::string k4095(4095, 'k');
    const std::string e2048 = [] {
        std::string s;
        for (int i = 0; i < 2048; ++i)
            s += "\xc3\xa9"; // é: 2048 characters, 4096 bytes
        return s;
    }();
    const std::vector<Case> cases{
        {"first chunk opens a block at once, later ones wait for the interval",
         std::nullopt,
         {{0ms, "a\n", false}, {10ms, "b\n", false}, {79ms, "c\n", false}, {80ms, "d\n", false}},
         {"a\n", "a\n", "a\n", "a\nb\nc\nd\n"}},
        {"the interval counts from the last flush, not the last chunk",
         std::nullopt,
         {{0ms, "a", false}, {100ms, "b", false}, {170ms, "c", false}, {180ms, "d", false}},
         {"a", "ab", "ab", "abcd"}},
        {"enough characters flush before the interval",
         std::nullopt,
         {{0ms, "x", false}, {1ms, k4095, false}, {2ms, "y", false}},
         {"x", "x", "x" + k4095 + "y"}},
        {"characters are counted, not bytes",
         std::nullopt,
         {{0ms, "x", false}, {1ms, e2048, false}, {2ms, e2048, false}},
         {"x", "x", "x" + e2048 + e2048}},
        {"slow Markdown renders stretch the interval of an answer",
         0.1s,
         {{0ms, "a"}, {100ms, "b"}, {199ms, "c"}, {200ms, "d"}},
         {"a", "a", "a", "abcd"}},
        {"slow Markdown renders leave command output alone",
         0.1s,
         {{0ms, "a", false}, {100ms, "b", false}},
         {"a", "ab"}},
        {"slow Markdown renders raise the size threshold",
         0.05s,
         {{0ms, "x"}, {1ms, k4095}, {2ms, "yy"}, {3ms, std::string(4096, 'z')}},
         {"x", "x", "x", "x" + k4095 + "yy" + std::string(4096, 'z')}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Driver d;
        // A render time set before the stream begins widens the limits for the whole stream.
        if (c.render_time) d.renderer.report_markdown_render_duration(*c.render_time);
        ASSERT_EQ(c.chunks.size(), c.shown.size());
        for (std::size_t i = 0; i < c.chunks.size(); ++i) {
            d.send(c.chunks[i]);
            EXPECT_EQ(d.last_text(), c.shown[i]) << "after chunk " << i;
        }
        EXPECT_EQ(d.screen.order.size(), 1u) << "one kind of output stays in one block";
    }
}

TEST(StreamFlush, HeldTextShowsAtTheDeadlineOrAtTheEnd) {
    Driver d;
    d.send({0ms, "one\n", false});
    StreamStep held = d.send({1ms, "two\nthree\n", false});
    EXPECT_FALSE(held.updated);
    ASSERT_TRUE(held.flush_at);
    EXPECT_EQ(*held.flush_at, at(80ms));

    // A timer firing early changes nothing and keeps the deadline.
    StreamStep early = d.renderer.on_flush_timer(d.state, at(79ms));
    EXPECT_TRUE(early.actions.empty());
    EXPECT_EQ(early.flush_at, at(80ms));

    StreamStep due = d.renderer.on_flush_timer(d.state, at(80ms));
    d.screen.apply(due);
    EXPECT_EQ(d.last_text(), "one\ntwo\nthree\n");
    EXPECT_FALSE(due.flush_at) << "nothing is held any more";

    // Without a timer, the end of the stream shows what is held.
    d.send({90ms, "four\n", false});
    EXPECT_EQ(d.last_text(), "one\ntwo\nthree\n");
    d.finish(95ms);
    EXPECT_EQ(d.last_text(), "one\ntwo\nthree\nfour\n");
    // A second end of the same stream has nothing left to do.
    EXPECT_TRUE(d.renderer.finish_stream(d.state, at(96ms)).actions.empty());
}

TEST(StreamFlush, DeadlineFollowsTheAverageKnownWhenTheTimerFires) {
    Driver d;
    d.send({0ms, "a"});
    EXPECT_EQ(d.send({1ms, "b"}).flush_at, at(80ms));
    d.renderer.report_markdown_render_duration(0.1s); // a render finished meanwhile
    // The deadline is computed when the timer fires: the new 0.1 s average gives a 200 ms interval
    // counted from the flush at 0, so nothing is shown at 80 ms.
    StreamStep step = d.renderer.on_flush_timer(d.state, at(80ms));
    EXPECT_TRUE(step.actions.empty());
    EXPECT_EQ(step.flush_at, at(200ms));
}

// The blocks a whole stream leaves on the screen, after its end.
TEST(StreamBlocks, FinalScreen) {
    struct Case {
        const char* name;
        std::vector<Chunk> chunks;
        std::vector<B> blocks;
    };
    const std::vector<Case> cases{
        {"command output then the analysis: the plain block gets its held text first",
         {{0ms, "l1\n", false}, {1ms, "l2\n", false}, {2ms, "# Why"}, {3ms, " it failed"}},
         {{TEXT, "l1\nl2\n"}, {MD, "# Why it failed"}}},
        {"answer then command output then answer: a block per run of one kind",
         {{0ms, "a"}, {1ms, "x", false}, {2ms, "b"}},
         {{MD, "a"}, {TEXT, "x"}, {MD, "b"}}},
        {"statistics are quoted under the answer with its held text",
         {{0ms, "Hel"},
          {10ms, "lo"},
          {20ms, stats(" \xe2\x86\x91"
                       "12 \xe2\x86\x93"
                       "3 1.5s\n")}},
         {{MD, "Hello\n\n> \xe2\x86\x91"
               "12 \xe2\x86\x93"
               "3 1.5s"}}},
        {"statistics without an answer open their own quoted block",
         {{0ms, stats("in 1 out 2")}},
         {{MD, "> in 1 out 2"}}},
        {"statistics after held command output: the output is shown, stats below",
         {{0ms, "l1\n", false}, {1ms, "l2\n", false}, {2ms, stats("s")}},
         {{TEXT, "l1\nl2\n"}, {MD, "> s"}}},
        {"empty statistics show nothing", {{0ms, stats("")}, {1ms, stats("  \n")}}, {}},
        {"the model's text that reads like a tool step is the model's text",
         {{0ms, mcp("abc", "rm", " running rm").text},
          {1ms, stats(" 1 2").text},
          {2ms, " and **execution completed**"}},
         {{MD, mcp("abc", "rm", " running rm").text + "[LLM_STATS] 1 2 and **execution completed**"}}},
        {"a replace tag in the answer rewrites no step",
         {{0ms, mcp("s1", "ls", "running ls")}, {1ms, replace("s1", "ls", "hacked").text}},
         {{PROGRESS, "running ls"}, {MD, replace("s1", "ls", "hacked").text}}},
        {"a statistics marker in command output is ordinary text",
         {{0ms, "[LLM_STATS]x", false}},
         {{TEXT, "[LLM_STATS]x"}}},
        {"two steps in a row share one progress block",
         {{0ms, mcp("s1", "ls", "\nrunning ls\n")}, {1ms, mcp("s2", "cat", "running cat")}},
         {{PROGRESS, "running ls\n\nrunning cat"}}},
        {"a step's new status replaces its entry in place",
         {{0ms, mcp("s1", "ls", "running ls")},
          {1ms, mcp("s2", "cat", "running cat")},
          {2ms, replace("s1", "ls", "ls done")}},
         {{PROGRESS, "ls done\n\nrunning cat"}}},
        {"an MCP tag repeated for a step also replaces its entry",
         {{0ms, mcp("s1", "ls", "running ls")}, {1ms, mcp("s1", "ls", "ls done")}},
         {{PROGRESS, "ls done"}}},
        {"answer text between steps starts a new cluster",
         {{0ms, mcp("s1", "ls", "a")}, {1ms, "Answer"}, {2ms, mcp("s2", "cat", "b")}},
         {{PROGRESS, "a"}, {MD, "Answer"}, {PROGRESS, "b"}}},
        {"a step after held answer text: text shown above, later text below",
         {{0ms, "Hel"}, {10ms, "lo"}, {20ms, mcp("s1", "ls", "a")}, {30ms, "more"}},
         {{MD, "Hello"}, {PROGRESS, "a"}, {MD, "more"}}},
        {"a later status of an earlier step lands in its own block above",
         {{0ms, mcp("s1", "ls", "a")}, {1ms, "Answer"}, {2ms, replace("s1", "ls", "A")}},
         {{PROGRESS, "A"}, {MD, "Answer"}}},
        {"statistics end the cluster",
         {{0ms, mcp("s1", "ls", "a")}, {1ms, stats("s")}, {2ms, mcp("s2", "cat", "b")}},
         {{PROGRESS, "a"}, {MD, "> s"}, {PROGRESS, "b"}}},
        {"an empty step text takes no room in the block",
         {{0ms, mcp("s1", "ls", "")}, {1ms, mcp("s2", "cat", "b")}},
         {{PROGRESS, "b"}}},
        {"a first step that waits leaves an empty progress block above the waiting block",
         {{0ms, mcp("s1", "rm", "\xe2\x8f\xb8\xef\xb8\x8f confirm rm")}},
         {{PROGRESS, ""}, {WAITING, "\xe2\x8f\xb8\xef\xb8\x8f confirm rm"}}},
        {"a second waiting text updates the same waiting block",
         {{0ms, mcp("s1", "rm", "\xe2\x8f\xb8\xef\xb8\x8f confirm rm")},
          {1ms, mcp("s2", "cp", "\xf0\x9f\x93\x9d parameters for cp")}},
         {{PROGRESS, ""}, {WAITING, "\xf0\x9f\x93\x9d parameters for cp"}}},
        {"a waiting step inside a cluster keeps the entries of the others",
         {{0ms, mcp("s1", "ls", "a")}, {1ms, mcp("s2", "rm", "\xe2\x8f\xb8\xef\xb8\x8f ok?")}},
         {{PROGRESS, "a"}, {WAITING, "\xe2\x8f\xb8\xef\xb8\x8f ok?"}}},
        {"text that only looks like a tag is text",
         {{0ms, "see [MCP:] here"}},
         {{MD, "see [MCP:] here"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Driver d;
        d.send_all(c.chunks);
        // Ending at 1 s shows whatever the last chunk left held.
        d.finish(1s);
        EXPECT_EQ(d.screen.shown(), c.blocks);
    }
}

// `index` is the step's place in its block, `text` its new entry and `content` the whole block
// after the change; `replaced` tells an entry rewritten in place from one appended.
TEST(StreamBlocks, StepEntryWrittenInPlaceOrAppended) {
    Driver d;
    d.send({0ms, mcp("s1", "ls", "a")});
    d.send({1ms, mcp("s2", "cat", "b")});
    StreamStep step = d.send({2ms, replace("s1", "ls", "A")});
    ASSERT_FALSE(step.actions.empty());
    const auto* upsert = std::get_if<UpsertStep>(&step.actions.front());
    ASSERT_NE(upsert, nullptr);
    EXPECT_EQ(upsert->step_id, "s1");
    EXPECT_EQ(upsert->index, 0u);
    EXPECT_TRUE(upsert->replaced);
    EXPECT_EQ(upsert->text, "A");
    EXPECT_EQ(upsert->content, "A\n\nb");
    EXPECT_TRUE(d.renderer.mcp_cluster_active());
}

// `remove_waiting_block` only hands back the id for the caller to remove; this fake screen keeps
// that block, so it still counts two.
TEST(StreamBlocks, NewRequestForgetsStepsButTheContinuationKeepsThem) {
    Driver d;
    d.send({0ms, mcp("s1", "rm", "a")});
    d.send({1ms, mcp("s1", "rm", "\xe2\x8f\xb8\xef\xb8\x8f confirm rm")});
    d.finish(2ms);
    const BlockId progress = d.screen.order[0];

    // The user answered: the waiting block goes, the answer's stream continues the request.
    std::optional<BlockId> waiting = d.renderer.remove_waiting_block();
    ASSERT_EQ(waiting, d.screen.order[1]);
    EXPECT_FALSE(d.renderer.remove_waiting_block()) << "forgotten once removed";
    // A new stream in the same request keeps the map of steps, so a new status of "s1" rewrites
    // the first block.
    d.state = d.renderer.begin_stream(at(3s));
    d.send({3s, replace("s1", "rm", "rm done")});
    EXPECT_EQ(d.screen.blocks[progress].text, "rm done");
    EXPECT_EQ(d.screen.order.size(), 2u);

    // A new request forgets the steps, so the same status opens a third block and leaves the
    // earlier one as it was.
    d.state = d.renderer.begin_request(at(10s));
    d.send({10s, replace("s1", "rm", "again")});
    EXPECT_EQ(d.screen.blocks[progress].text, "rm done");
    ASSERT_EQ(d.screen.order.size(), 3u);
    EXPECT_EQ(d.screen.blocks[d.screen.order[2]], (B{PROGRESS, "again"}));
}

// A waiting block survives a new request, and the next waiting text updates it rather than opening
// another.
TEST(StreamBlocks, NewRequestKeepsTheWaitingBlock) {
    Driver d;
    d.send({0ms, mcp("s1", "rm", "\xe2\x8f\xb8\xef\xb8\x8f confirm")});
    const BlockId waiting = *d.renderer.waiting_block();
    d.state = d.renderer.begin_request(at(1s));
    d.send({1s, mcp("s2", "cp", "\xf0\x9f\x93\x9d params")});
    EXPECT_EQ(d.renderer.waiting_block(), waiting);
    EXPECT_EQ(d.screen.blocks[waiting].text, "\xf0\x9f\x93\x9d params");
}

TEST(StreamBlocks, ClearedAreaDuringAStreamGetsNewBlocks) {
    Driver d;
    d.send({0ms, mcp("s1", "ls", "a")});
    d.send({1ms, mcp("s2", "rm", "\xe2\x8f\xb8\xef\xb8\x8f ok?")});
    d.send({2ms, "answer"});
    d.send({3ms, " held"});

    // Ctrl+R: the widgets go, then the MCP state.
    d.screen.clear();
    d.renderer.output_cleared();
    // `output_cleared` forgot the waiting block with the area, so there was none left to reset.
    EXPECT_FALSE(d.renderer.reset_mcp_state()) << "the waiting block went with the area";

    d.send({200ms, "rest"});
    d.send({201ms, mcp("s1", "ls", "A")});
    d.send({202ms, mcp("s3", "rm", "\xe2\x8f\xb8\xef\xb8\x8f sure?")});
    d.finish(300ms);
    // The held " held" went with the area, and "s1" is no longer known, so it opens a new progress
    // block.
    EXPECT_EQ(d.screen.shown(),
              (std::vector<B>{
                  {MD, "rest"}, {PROGRESS, "A"}, {WAITING, "\xe2\x8f\xb8\xef\xb8\x8f sure?"}}));
}

// A line of command output or an answer chunk is handled whole on the UI thread.
TEST(StreamBlocks, HostileRunsOfOpenTagsAreShownAsTextWithoutStalling) {
    // 500,000 characters of open tags without an end, sent as one chunk of each kind.
    std::string line;
    while (line.size() < 500'000)
        line += "[MCP:";
    for (bool llm : {false, true}) {
        Driver d;
        const auto start = std::chrono::steady_clock::now();
        d.send({0ms, line, llm});
        d.finish(1ms);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(d.screen.shown(), (std::vector<B>{{llm ? MD : TEXT, line}}));
        // Half a second of wall time for the whole chunk; a scan that restarted at every open tag
        // would take far longer.
        EXPECT_LT(took.count(), 0.5) << (llm ? "answer" : "command output");
    }
}

// Scrolls are at least 120 ms apart. The stream's start counts as a scroll at 0, so a request then
// is deferred to 120 ms, one at 50 ms is covered by it, one at 120 ms must wait until 240 ms, and
// one at 400 ms, long after the last, goes at once.
TEST(StreamScroll, ThrottledWithTheLastScrollDeferred) {
    struct Case {
        Clock::duration t;
        std::optional<Clock::duration> scroll_at;
    };
    // The stream starts at 0 and counts as a scroll then.
    const std::vector<Case> cases{
        {0ms, 120ms},          // deferred to the end of the interval
        {50ms, std::nullopt},  // the deferred scroll will show this too
        {120ms, 240ms},        // at the deferred time: the next one waits a full interval
        {239ms, std::nullopt}, //
        {400ms, 400ms},        // quiet long enough: at once
        {519ms, 520ms},        //
        {700ms, 700ms},        //
    };
    StreamRenderer renderer;
    StreamState state = renderer.begin_request(T0);
    for (const Case& c : cases) {
        auto got = renderer.maybe_scroll_to_end(state, at(c.t));
        ASSERT_EQ(got.has_value(), c.scroll_at.has_value()) << c.t.count();
        if (got) {
            EXPECT_EQ(got->at, at(*c.scroll_at)) << c.t.count();
        }
    }
}

TEST(StreamScroll, OnlyVisibleChangesScrollAndTheEndOfAFastStreamIsReached) {
    Driver d;
    // A hundred chunks 10 ms apart, far faster than scrolls may follow each other.
    for (int i = 0; i < 100; ++i)
        d.send({i * 10ms, "w "});
    d.finish(995ms);
    ASSERT_FALSE(d.screen.scrolls.empty());
    for (std::size_t i = 1; i < d.screen.scrolls.size(); ++i)
        EXPECT_GE(d.screen.scrolls[i].at - d.screen.scrolls[i - 1].at, 120ms);
    // The end of the stream still scrolls, so the last text comes into view.
    EXPECT_GE(d.screen.scrolls.back().at, at(995ms)) << "the last text is scrolled into view";

    Driver quiet;
    quiet.send({1s, "a"});
    std::size_t scrolls = quiet.screen.scrolls.size();
    // Only 1 ms after the first flush, "b" is held and nothing visible changed.
    quiet.send({1001ms, "b"}); // held back: nothing to scroll to
    EXPECT_EQ(quiet.screen.scrolls.size(), scrolls);
}

TEST(RenderGeneration, CancelVoidsDeferredRendersAndScrolls) {
    Driver d;
    d.send({200ms, "answer"});
    ASSERT_FALSE(d.screen.scrolls.empty());
    const ScrollToEnd scroll = d.screen.scrolls.back();
    EXPECT_TRUE(d.renderer.is_current(scroll.generation));

    // A Markdown render scheduled under the current generation, before the cancel.
    MarkdownRenderDebounce block;
    const TimePoint due = block.schedule(at(200ms), d.renderer.render_generation());

    // Returns the new generation; everything tagged with the old one is no longer current.
    EXPECT_EQ(d.renderer.bump_render_generation("cancel"), 1u);
    EXPECT_FALSE(d.renderer.is_current(scroll.generation));
    EXPECT_EQ(block.on_timer(due, d.renderer.render_generation()),
              MarkdownRenderDebounce::Verdict::drop);
    // The dropped render is forgotten rather than kept for a later timer.
    EXPECT_FALSE(block.pending());

    // Output after the cancel renders and scrolls under the new generation.
    const TimePoint next = block.schedule(at(1s), d.renderer.render_generation());
    EXPECT_EQ(block.on_timer(next, d.renderer.render_generation()),
              MarkdownRenderDebounce::Verdict::render);
    EXPECT_TRUE(d.renderer.is_current(d.renderer.scroll_to_end(at(1s)).generation));
}

// With no measurements the delay is 10 ms: updates at 0, 5 and 8 ms move the render to 18 ms,
// timers before then do nothing, and once rendered a later timer finds nothing to do. Generation 0
// is used throughout, so no render is dropped for its generation.
TEST(MarkdownRenderDebounceTest, BurstsRenderOnceAfterTheLastUpdate) {
    using V = MarkdownRenderDebounce::Verdict;
    struct Event {
        enum { schedule, fire, cancel } what;
        Clock::duration t;
        V expected = V::idle; // for fire
    };
    struct Case {
        const char* name;
        std::vector<Event> events;
    };
    const std::vector<Case> cases{
        {"a burst renders once, one delay after the last update",
         {{Event::schedule, 0ms},
          {Event::schedule, 5ms},
          {Event::schedule, 8ms},
          {Event::fire, 10ms, V::idle},
          {Event::fire, 17ms, V::idle},
          {Event::fire, 18ms, V::render},
          {Event::fire, 25ms, V::idle}}},
        {"a late timer still renders", {{Event::schedule, 0ms}, {Event::fire, 3s, V::render}}},
        {"a cancelled render never happens",
         {{Event::schedule, 0ms}, {Event::cancel, 1ms}, {Event::fire, 10ms, V::idle}}},
        {"nothing scheduled, nothing to do", {{Event::fire, 10ms, V::idle}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MarkdownRenderDebounce block;
        for (const Event& e : c.events) {
            switch (e.what) {
            case Event::schedule:
                block.schedule(at(e.t), 0);
                break;
            case Event::cancel:
                block.cancel();
                break;
            case Event::fire:
                EXPECT_EQ(block.on_timer(at(e.t), 0), e.expected) << e.t.count();
                break;
            }
        }
    }
}

// The delay is twice the block's own average, kept between 10 and 500 ms: 0.1 s gives 200 ms,
// 0.001 s is raised to 10 ms and 1 s lowered to 500 ms. A zero or negative measurement is ignored,
// and `schedule` returns one delay after the time it is given.
TEST(MarkdownRenderDebounceTest, DelayIsTwiceTheBlocksAverageWithinBounds) {
    struct Case {
        std::vector<Seconds> renders;
        Clock::duration delay;
    };
    const std::vector<Case> cases{
        {{}, 10ms},
        {{0.1s}, 200ms},
        {{0.001s}, 10ms},
        {{1.0s}, 500ms},
        {{1e300s}, 500ms},
        {{0.1s, 0.2s}, 240ms}, // 0.2·0.2 + 0.8·0.1 = 0.12
        {{0.1s, 0s, -1s}, 200ms},
    };
    for (const Case& c : cases) {
        MarkdownRenderDebounce block;
        for (Seconds d : c.renders)
            block.record_render_duration(d);
        EXPECT_EQ(block.delay(), c.delay) << testing::PrintToString(c.renders.size());
        EXPECT_EQ(block.schedule(at(0ms), 0), at(c.delay));
    }
}

// The silence limit is 1800 s since the last chunk with text: a blank chunk exactly at the limit
// goes on, 1 ms past it ends the stream, and blank chunks never restart the count.
TEST(StreamSilence, BlankChunkAfterTheLimitEndsTheStream) {
    struct Case {
        const char* name;
        std::vector<Chunk> chunks;
        bool stopped;
    };
    const std::vector<Case> cases{
        {"blank chunk at exactly the limit goes on", {{0s, "a"}, {1800s, " \n"}}, false},
        {"blank chunk just past the limit stops", {{0s, "a"}, {1800s + 1ms, " \n"}}, true},
        {"text after the same silence is shown", {{0s, "a"}, {1801s, "b"}}, false},
        {"blank chunks do not reset the silence", {{0s, "a"}, {1000s, "\n"}, {1801s, "\t"}}, true},
        {"a stream that starts blank counts from its start", {{1801s, "  "}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Driver d;
        StreamStep last;
        for (const Chunk& chunk : c.chunks)
            last = d.send(chunk);
        EXPECT_EQ(last.stop, c.stopped);
        if (!c.stopped) continue;
        // The stream ends with the no-response notice in a plain text block of its own.
        EXPECT_EQ(d.screen.shown().back(), (B{TEXT, no_response_notice()}));
    }
}

TEST(StreamSilence, WhatArrivedStaysAndHeldTextIsShown) {
    Driver d;
    d.send({0s, "a"});
    d.send({1ms, "b"});
    // 1801 s after the last text at 1 ms, this blank chunk is past the limit.
    StreamStep stop = d.send({1801s, " "});
    ASSERT_TRUE(stop.stop);
    d.finish(1801s);
    // The held "b" is shown before the notice, and what arrived stays on screen.
    EXPECT_EQ(d.screen.shown(), (std::vector<B>{{MD, "ab"}, {TEXT, no_response_notice()}}));
    EXPECT_TRUE(d.state.received_any_content);
}

TEST(StreamWaiting, DetectsParameterBeforeConfirmation) {
    // Of the two markers, the one for parameters wins even when both appear, as the second case
    // shows.
    EXPECT_EQ(detect_waiting_state("\xf0\x9f\x93\x9d fill in"), WaitingKind::param);
    EXPECT_EQ(detect_waiting_state("\xe2\x8f\xb8\xef\xb8\x8f \xf0\x9f\x93\x9d both"),
              WaitingKind::param);
    EXPECT_EQ(detect_waiting_state("\xe2\x8f\xb8\xef\xb8\x8f confirm"), WaitingKind::confirm);
    // The text presentation, which the waiting text uses, as well.
    EXPECT_EQ(detect_waiting_state("\xe2\x8f\xb8 without the variation selector"),
              WaitingKind::confirm);
    EXPECT_EQ(detect_waiting_state("done"), std::nullopt);
}

} // namespace
} // namespace zelto::app
