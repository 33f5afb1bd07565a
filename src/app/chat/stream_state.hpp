#pragma once

// The decisions behind the streamed output area, without widgets, timers or I/O: which block
// a chunk of a request's stream goes to, when held-back text is shown, when the area
// scrolls to its end, which MCP progress block shows a tool step, and whether deferred work
// still belongs to the current output. Every rule is a function of the clock values the
// caller passes in; nothing here reads a clock.
//
// Blocks are named by BlockId; the caller keeps a map from id to widget. Actions come out in
// the order the caller should apply them:
//
//     OpenBlock    append a new widget at the end of the output area: a plain-text block
//                  (kind text, also for notices), a Markdown answer block (markdown), an
//                  empty MCP progress block (progress) or an MCP waiting block (waiting)
//     AppendText   add text to the end of a text or Markdown block (the held-back text of
//                  the stream, or a statistics paragraph)
//     ReplaceText  give a waiting block a new text
//     UpsertStep   a progress block's step entry was written: in place when `replaced`,
//                  else appended; `content` is the whole Markdown of the block
//     ScrollToEnd  scroll the area to its end after the repaint that follows `at` (at ==
//                  the clock value passed in: after the next repaint; later: arm a timer),
//                  but only if is_current(generation) still holds then
//
// How a terminal application drives it (one StreamRenderer for the application's life):
//
//     // a submitted line:
//     StreamState state = renderer.begin_request(now);
//     for each (text, kind) pushed by the command processor:
//         StreamStep step = renderer.on_chunk(state, text, kind, loop_now());
//         apply(step.actions);
//         if (step.stop) break;                      // silence limit: abandon the stream
//         if (step.flush_at) arm flush timer at *step.flush_at, which calls
//             apply(renderer.on_flush_timer(state, loop_now()).actions) (optional: without
//             it, held-back text shows with the next chunk or at the end)
//         yield to the loop once
//     cancel the flush timer;
//     unless the stream was cancelled: apply(renderer.finish_stream(state, loop_now()).actions)
//
//     // the stream that follows an MCP answer keeps the progress blocks of the request:
//     StreamState state = renderer.begin_stream(now);      // then as above
//
//     // each MarkdownOutput widget owns a MarkdownRenderDebounce:
//     on OpenBlock/AppendText/ReplaceText/UpsertStep for it: keep the new source, then
//                   timer.rearm(debounce.schedule(now, renderer.render_generation()))
//     on timer:     if (debounce.on_timer(now, renderer.render_generation())
//                           == MarkdownRenderDebounce::Verdict::render) {
//                       render; d = measured wall time;
//                       debounce.record_render_duration(d);
//                       renderer.report_markdown_render_duration(d);
//                   }
//     (a widget not attached to a running application renders at once instead)
//
//     Ctrl+C while busy: renderer.bump_render_generation("cancel"); every Markdown widget's
//                        debounce.cancel(); cancel the stream (and its flush timer); deferred
//                        scrolls and renders then find their generation outdated
//     Ctrl+R:            remove every widget; renderer.output_cleared();
//                        renderer.reset_mcp_state() (it gives no waiting block to remove,
//                        since the clear removed it)
//     MCP answer given:  if (auto id = renderer.remove_waiting_block()) remove widget *id
//     exit:              renderer.bump_render_generation("exit")
//
// Choices worth knowing: a scroll asked for within the throttle interval is deferred to the
// end of the interval rather than dropped, so the end of a fast stream is always scrolled
// into view; held-back plain text is shown before a statistics paragraph opens its own block
// below it; after the area was cleared (Ctrl+R) a running stream goes on in a new block
// instead of the removed one. A Markdown block's source is the concatenation of the texts it
// was given; rendering it whole or appending to a parsed document gives the same result.

#include "services/command_processor.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zelto::app {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
// Measured render times and moving averages, in seconds.
using Seconds = std::chrono::duration<double>;

using BlockId = std::uint64_t;
using RenderGeneration = std::uint64_t;

// The unadapted limits of the flush rule and the scroll throttle.
struct StreamUIFlushParams {
    Clock::duration flush_interval;
    std::size_t flush_char_threshold;
    Clock::duration scroll_interval;
};
inline constexpr StreamUIFlushParams STREAM_UI_FLUSH{std::chrono::milliseconds(80), 4096,
                                                     std::chrono::milliseconds(120)};

// A stream with no visible text for longer than this is abandoned.
inline constexpr Clock::duration NO_CONTENT_TIMEOUT = std::chrono::seconds(1800);

enum class BlockKind { text, markdown, progress, waiting };

enum class WaitingKind { param, confirm };

// "param" for a parameter request (📝), else "confirm" for a confirmation (⏸), else none.
std::optional<WaitingKind> detect_waiting_state(std::string_view text);

// The flush limits of one block. Markdown blocks widen them with the application-wide
// average render time `ema`: interval max(0.08, min(0.8, 2·ema)) s, threshold
// min(65536, max(4096, trunc(4096·(1 + ema/0.05)))) characters. Plain text never widens.
struct FlushLimits {
    Clock::duration interval;
    std::size_t char_threshold;
};
FlushLimits flush_limits(std::optional<double> ema_seconds, bool is_markdown);

// The step entries of one MCP progress block, in the order the steps first appeared.
class ProgressEntries {
public:
    struct Written {
        std::size_t index;
        bool replaced;
    };
    // Replaces the entry of `step_id` where it stands, or appends one.
    Written upsert(const std::string& step_id, std::string text);
    // The non-empty entry texts joined by a blank line.
    std::string content() const;
    std::size_t size() const { return entries_.size(); }

private:
    std::vector<std::pair<std::string, std::string>> entries_;
    std::map<std::string, std::size_t, std::less<>> index_;
};

struct OpenBlock {
    BlockId id;
    BlockKind kind;
    std::string text;
    bool operator==(const OpenBlock&) const = default;
};
struct AppendText {
    BlockId id;
    std::string text;
    bool operator==(const AppendText&) const = default;
};
struct ReplaceText {
    BlockId id;
    std::string text;
    bool operator==(const ReplaceText&) const = default;
};
struct UpsertStep {
    BlockId id;
    std::string step_id;
    std::size_t index;
    bool replaced;
    std::string text;
    std::string content;
    bool operator==(const UpsertStep&) const = default;
};
struct ScrollToEnd {
    TimePoint at;
    RenderGeneration generation;
    bool operator==(const ScrollToEnd&) const = default;
};
using Action = std::variant<OpenBlock, AppendText, ReplaceText, UpsertStep, ScrollToEnd>;

// What one call asks of the caller.
struct StreamStep {
    std::vector<Action> actions;
    bool updated = false; // the screen changed (a block opened or got text)
    bool stop = false;    // stop reading the stream; then call finish_stream
    // Text is held back: it is due to be shown at this time if no chunk comes first.
    std::optional<TimePoint> flush_at;
};

// The block a stream is filling: a text or Markdown block.
struct CurrentBlock {
    BlockId id;
    BlockKind kind;
    bool operator==(const CurrentBlock&) const = default;
};

// One stream's state, made by begin_request or begin_stream and changed by the renderer.
struct StreamState {
    std::optional<CurrentBlock> current_line;
    std::string current_content;  // text for current_line that it has not received yet
    bool is_first_content = true; // the next chunk opens a new block
    bool received_any_content = false;
    TimePoint last_content_time; // last chunk with visible text
    Clock::duration no_content_timeout = NO_CONTENT_TIMEOUT;
    TimePoint last_ui_flush_time;  // last time current_line received text
    std::size_t pending_chars = 0; // characters (code points) held back since then
    TimePoint last_scroll_time;    // last scroll asked for (or the time it is deferred to)
};

// The application-wide side: render generation, Markdown render-time average, MCP progress
// clusters and the waiting block, and which blocks are still in the output area.
class StreamRenderer {
public:
    // A new request: the MCP cluster and the step-to-block map are forgotten (a waiting
    // block stays), and a fresh stream begins.
    StreamState begin_request(TimePoint now);
    // A stream that continues the current request (after an MCP answer): MCP state is kept.
    StreamState begin_stream(TimePoint now) const;

    // Only a progress piece is read for MCP tags and only a statistics piece as statistics:
    // the model's text is shown as it is, whatever it contains.
    StreamStep on_chunk(StreamState& state, std::string_view text, services::OutputKind kind,
                        TimePoint now);
    // The flush timer armed from StreamStep::flush_at fired.
    StreamStep on_flush_timer(StreamState& state, TimePoint now);
    // The stream ended (not by cancellation): held-back text is shown.
    StreamStep finish_stream(StreamState& state, TimePoint now);

    // Throttled: at most one scroll per scroll interval, the last one deferred.
    std::optional<ScrollToEnd> maybe_scroll_to_end(StreamState& state, TimePoint now) const;
    // Unthrottled.
    ScrollToEnd scroll_to_end(TimePoint now) const { return {now, generation_}; }

    RenderGeneration render_generation() const { return generation_; }
    RenderGeneration bump_render_generation(std::string_view reason);
    bool is_current(RenderGeneration generation) const { return generation == generation_; }

    void report_markdown_render_duration(Seconds duration);
    std::optional<double> markdown_render_average() const { return render_ema_; }
    FlushLimits markdown_flush_limits() const { return flush_limits(render_ema_, true); }

    // Everything was removed from the output area: no block known so far is attached.
    void output_cleared();
    bool is_attached(BlockId id) const;
    // Ends the cluster, forgets the step map and the waiting block; gives the waiting block
    // to remove from the screen, if it is still there.
    std::optional<BlockId> reset_mcp_state();
    std::optional<BlockId> remove_waiting_block();

    bool mcp_cluster_active() const { return cluster_active_; }
    std::optional<BlockId> waiting_block() const { return waiting_; }

private:
    BlockId new_block() { return next_id_++; }
    void end_cluster();
    void forget_steps();
    void forget_detached_line(StreamState& state) const;
    void append_content(StreamState& state, const std::string& text, bool is_llm_output,
                        TimePoint now, StreamStep& step);
    bool flush_pending(StreamState& state, TimePoint now, StreamStep& step) const;
    std::optional<bool> try_stats(StreamState& state, std::string_view text,
                                  services::OutputKind kind,
                                  TimePoint now, StreamStep& step);
    void handle_progress(const std::string& step_id, const std::string& display_name,
                         const std::string& text, StreamStep& step);
    BlockId progress_block_for(const std::string& step_id, StreamStep& step);
    void show_waiting(const std::string& text, StreamStep& step);
    void set_flush_deadline(const StreamState& state, StreamStep& step) const;

    RenderGeneration generation_ = 0;
    std::optional<double> render_ema_;
    BlockId next_id_ = 1;
    BlockId first_attached_ = 1;
    bool cluster_active_ = false;
    std::optional<BlockId> current_progress_;
    std::map<std::string, BlockId, std::less<>> step_blocks_;
    std::map<BlockId, ProgressEntries> progress_entries_;
    std::optional<BlockId> waiting_;
    std::set<BlockId> removed_; // removed alone (a waiting block), not by a clear
};

// The debounced re-render of one Markdown block: a burst of updates renders once, with
// the last text, one delay after the last update; the delay follows twice the block's own
// average render time, between 0.01 and 0.5 seconds.
class MarkdownRenderDebounce {
public:
    enum class Verdict {
        render, // render the block's latest source now
        drop,   // the output was cancelled meanwhile: keep what is shown
        idle,   // nothing due: no pending update, or a stale timer that fired early
    };

    // New source text at `now`: the render is due at the returned time.
    TimePoint schedule(TimePoint now, RenderGeneration generation);
    Verdict on_timer(TimePoint now, RenderGeneration current_generation);
    void record_render_duration(Seconds duration);
    void cancel() { due_.reset(); }

    bool pending() const { return due_.has_value(); }
    Clock::duration delay() const { return delay_; }
    std::optional<double> average() const { return average_; }

private:
    std::optional<TimePoint> due_;
    RenderGeneration generation_ = 0;
    std::optional<double> average_;
    Clock::duration delay_ = std::chrono::milliseconds(10);
};

// The notice shown when the silence limit abandons a stream (translated).
std::string no_response_notice();

} // namespace zelto::app
