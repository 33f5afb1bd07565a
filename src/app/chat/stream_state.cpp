/*
 * Carries out the stream renderer's decisions. on_chunk sends each chunk to one of three places: a
 * statistics paragraph (try_stats), an MCP progress block (handle_progress), or the current text
 * or Markdown block (append_content), which holds text back until the flush limits release it. The
 * StreamRenderer keeps state shared by all streams: the block id counter, the attached range and
 * removed set, the MCP cluster and step map, the waiting block and the Markdown render average.
 * Each StreamState belongs to one stream only. MarkdownRenderDebounce separately delays one
 * block's re-render by its own average render time, and every time value comes from the caller.
 */
#include "app/chat/stream_state.hpp"

#include "backend/tessal/mcp_tags.hpp"
#include "i18n/manager.hpp"
#include "log/manager.hpp"
#include "platform/text.hpp"
#include "platform/utf8.hpp"

#include <algorithm>
#include <cmath>

namespace zelto::app {
namespace {

namespace tessal = backend::tessal;

// Weight of the newest sample in both moving averages; with average 0.1 s and sample 0.2 s the
// result is 0.2·0.2 + 0.8·0.1 = 0.12 s.
constexpr double RENDER_SMOOTHING = 0.2;
constexpr double FLUSH_INTERVAL_FACTOR = 2.0;
constexpr double MAX_FLUSH_INTERVAL_SECONDS = 0.8;
// An average render time of this size doubles the character threshold: ema 0.05 gives
// trunc(4096·2) = 8192.
constexpr double THRESHOLD_REFERENCE_SECONDS = 0.05;
constexpr std::size_t MAX_FLUSH_CHAR_THRESHOLD = 65536;
constexpr double DEBOUNCE_FACTOR = 2.0;
constexpr double MIN_DEBOUNCE_SECONDS = 0.01;
constexpr double MAX_DEBOUNCE_SECONDS = 0.5;
constexpr std::size_t LOGGED_PROGRESS_CHARS = 50;

log::Logger logger() {
    return log::get_logger("app.tui");
}

// Rounds to the nearest tick instead of truncating, so a short double duration does not collapse
// to a tick too low.
Clock::duration to_clock(Seconds seconds) {
    return std::chrono::round<Clock::duration>(seconds);
}

// The first sample is taken as it is; each later sample moves the average a fifth of the way
// toward itself.
double smooth(std::optional<double> average, double sample) {
    return average ? RENDER_SMOOTHING * sample + (1.0 - RENDER_SMOOTHING) * *average : sample;
}

// Whitespace-only text counts as silence, so it does not restart the no-content timer.
bool has_visible_text(std::string_view text) {
    return !platform::trim(text).empty();
}

} // namespace

// The parameter marker is checked first, so a text that carries both markers counts as a parameter
// request.
std::optional<WaitingKind> detect_waiting_state(std::string_view text) {
    if (text.find(tessal::MCPEmojis::WAITING_PARAM) != std::string_view::npos)
        return WaitingKind::param;
    if (text.find(tessal::MCPEmojis::WAITING_START) != std::string_view::npos)
        return WaitingKind::confirm;
    return std::nullopt;
}

// Example: ema 0.1 widens the interval to max(80 ms, 200 ms) = 200 ms and the threshold to
// trunc(4096·3) = 12288. With ema 1.0 the interval is capped at 0.8 s, and 4096·21 = 86016 is
// clamped to 65536.
FlushLimits flush_limits(std::optional<double> ema_seconds, bool is_markdown) {
    FlushLimits limits{STREAM_UI_FLUSH.flush_interval, STREAM_UI_FLUSH.flush_char_threshold};
    if (!is_markdown || !ema_seconds) return limits;
    const double ema = *ema_seconds;
    // Clamped in seconds first: a huge average must not overflow the clock's integer ticks.
    const double widened = std::min(FLUSH_INTERVAL_FACTOR * ema, MAX_FLUSH_INTERVAL_SECONDS);
    limits.interval = std::max(limits.interval, to_clock(Seconds(widened)));
    // The clamp is done in double before the cast, so a very large scaled value never reaches the
    // size_t conversion.
    const double scaled = std::trunc(static_cast<double>(STREAM_UI_FLUSH.flush_char_threshold) *
                                     (1.0 + ema / THRESHOLD_REFERENCE_SECONDS));
    limits.char_threshold = static_cast<std::size_t>(
        std::clamp(scaled, static_cast<double>(STREAM_UI_FLUSH.flush_char_threshold),
                   static_cast<double>(MAX_FLUSH_CHAR_THRESHOLD)));
    return limits;
}

// index_ maps a step id to its position in entries_. A repeated id overwrites the text but keeps
// the entry's first position, so the order stays the order of first appearance.
ProgressEntries::Written ProgressEntries::upsert(const std::string& step_id, std::string text) {
    if (auto it = index_.find(step_id); it != index_.end()) {
        entries_[it->second].second = std::move(text);
        return {it->second, true};
    }
    // The index is recorded before emplace_back, so entries_.size() is the position the new entry
    // is about to take.
    index_.emplace(step_id, entries_.size());
    entries_.emplace_back(step_id, std::move(text));
    return {entries_.size() - 1, false};
}

std::string ProgressEntries::content() const {
    std::string out;
    for (const auto& [id, text] : entries_) {
        // Empty entries are skipped, so no stray separators appear: entries "a", "" and "b" give
        // "a\n\nb".
        if (text.empty()) continue;
        if (!out.empty()) out += "\n\n";
        out += text;
    }
    return out;
}

// The waiting block is not touched here, so a pending confirmation stays visible across requests.
StreamState StreamRenderer::begin_request(TimePoint now) {
    end_cluster();
    forget_steps();
    return begin_stream(now);
}

StreamState StreamRenderer::begin_stream(TimePoint now) const {
    StreamState state;
    state.last_content_time = now;
    state.last_ui_flush_time = now;
    state.last_scroll_time = now;
    return state;
}

StreamStep StreamRenderer::on_chunk(StreamState& state, std::string_view text,
                                    services::OutputKind kind,
                                    TimePoint now) {
    StreamStep step;
    // This is set for every chunk, including blank and statistics chunks.
    state.received_any_content = true;
    // Visible text refreshes the clock before the check, so only a blank chunk after the
    // silence can end the stream; a chunk with text after the same silence is shown.
    if (has_visible_text(text)) state.last_content_time = now;
    // For a chunk with visible text the difference is zero, so only a blank chunk can trip the
    // limit.
    if (now - state.last_content_time > state.no_content_timeout) {
        logger()->warn(
            "[TUI] No visible stream content for {} s, stream abandoned",
            std::chrono::duration_cast<std::chrono::seconds>(now - state.last_content_time)
                .count());
        // The notice opens its own text block; held-back text stays in state for the caller's
        // finish_stream.
        step.actions.push_back(OpenBlock{new_block(), BlockKind::text, no_response_notice()});
        step.updated = true;
        step.stop = true;
        return step;
    }
    forget_detached_line(state);

    using Tagged = std::pair<std::optional<tessal::MCPTagInfo>, std::string>;
    // Only progress pieces are parsed for MCP tags; every other kind is copied unchanged into
    // `cleaned`.
    const auto [tag, cleaned] = kind == services::OutputKind::progress
                                    ? tessal::extract_mcp_tag(text)
                                    : Tagged{std::nullopt, std::string(text)};
    // try_stats gives nullopt for a non-statistics chunk, false for an empty payload (nothing
    // shown) and true when a paragraph was written.
    if (auto shown = try_stats(state, text, kind, now, step)) {
        step.updated = *shown;
    } else if (tag && tessal::is_mcp_message(text)) {
        // The text so far belongs above the progress block; the next text opens a block
        // below it.
        flush_pending(state, now, step);
        handle_progress(tag->identifier(), tag->display_name(), cleaned, step);
        // Clearing the current block and setting is_first_content makes the next text open a new
        // block below the progress block.
        state.current_line.reset();
        state.is_first_content = true;
        state.current_content.clear();
        step.updated = true;
    } else {
        append_content(state, cleaned, kind, now, step);
    }

    // A scroll is requested only when something visible changed in this step.
    if (step.updated)
        if (auto scroll = maybe_scroll_to_end(state, now)) step.actions.push_back(*scroll);
    // This runs after any flush; set_flush_deadline leaves flush_at unset when nothing is held
    // back.
    set_flush_deadline(state, step);
    return step;
}

void StreamRenderer::append_content(StreamState& state, const std::string& text, bool is_llm_output,
                                    TimePoint now, StreamStep& step) {
    const BlockKind incoming = is_llm_output ? BlockKind::markdown : BlockKind::text;
    // On a change of kind, the held text goes to the old block first, so it is not appended to the
    // wrong kind of block.
    const bool kind_changed = state.current_line && state.current_line->kind != incoming;
    if (kind_changed) flush_pending(state, now, step);

    if (state.is_first_content || !state.current_line || kind_changed) {
        const BlockId id = new_block();
        step.actions.push_back(OpenBlock{id, incoming, text});
        state.current_line = CurrentBlock{id, incoming};
        state.current_content.clear();
        state.pending_chars = 0;
        state.last_ui_flush_time = now;
        state.is_first_content = false;
        // Text between tool steps ends the cluster, so the next new step opens a fresh progress
        // block. Step ids already mapped still return to their old block.
        end_cluster();
        step.updated = true;
        return;
    }

    state.current_content += text;
    // Thresholds are in characters as a reader counts them, not in bytes.
    state.pending_chars += platform::code_point_count(text);
    const FlushLimits limits = flush_limits(render_ema_, incoming == BlockKind::markdown);
    // Either limit triggers a flush. For plain text that means 4096 held characters or 80 ms since
    // the last flush, whichever comes first.
    if (state.pending_chars >= limits.char_threshold ||
        now - state.last_ui_flush_time >= limits.interval)
        step.updated = flush_pending(state, now, step);
}

StreamStep StreamRenderer::on_flush_timer(StreamState& state, TimePoint now) {
    StreamStep step;
    forget_detached_line(state);
    if (state.current_line && !state.current_content.empty()) {
        const FlushLimits limits =
            flush_limits(render_ema_, state.current_line->kind == BlockKind::markdown);
        // A timer can fire early because a chunk flushed meanwhile and moved last_ui_flush_time.
        // In that case nothing is shown and the deadline is re-armed from the new time.
        if (now - state.last_ui_flush_time >= limits.interval && flush_pending(state, now, step)) {
            step.updated = true;
            if (auto scroll = maybe_scroll_to_end(state, now)) step.actions.push_back(*scroll);
        }
    }
    set_flush_deadline(state, step);
    return step;
}

StreamStep StreamRenderer::finish_stream(StreamState& state, TimePoint now) {
    StreamStep step;
    forget_detached_line(state);
    if (flush_pending(state, now, step)) {
        step.updated = true;
        if (auto scroll = maybe_scroll_to_end(state, now)) step.actions.push_back(*scroll);
    }
    return step;
}

// With an interval of 120 ms and the last scroll at 0: a request at 50 defers the scroll to 120,
// and a request at 100 then gives nothing. A request at 130 defers to 240, while a request at 250
// scrolls at once.
std::optional<ScrollToEnd> StreamRenderer::maybe_scroll_to_end(StreamState& state,
                                                               TimePoint now) const {
    const auto interval = STREAM_UI_FLUSH.scroll_interval;
    if (now - state.last_scroll_time >= interval) {
        state.last_scroll_time = now;
        return ScrollToEnd{now, generation_};
    }
    // A scroll deferred to a later time will show this change too.
    if (state.last_scroll_time > now) return std::nullopt;
    state.last_scroll_time += interval;
    return ScrollToEnd{state.last_scroll_time, generation_};
}

// Pending ScrollToEnd actions and debounce verdicts compare their generation with this one, so
// bumping it makes them all stale.
RenderGeneration StreamRenderer::bump_render_generation(std::string_view reason) {
    ++generation_;
    logger()->debug("[TUI] Bump render generation to {} ({})", generation_, reason);
    return generation_;
}

void StreamRenderer::report_markdown_render_duration(Seconds duration) {
    // Non-positive measurements are ignored, so they cannot pull the average toward zero.
    if (duration.count() <= 0.0) return;
    render_ema_ = smooth(render_ema_, duration.count());
}

void StreamRenderer::output_cleared() {
    // Moving first_attached_ to next_id_ detaches every id issued so far, so removed_ no longer
    // has anything to track. Stale entries in step_blocks_ and current_progress_ fail is_attached
    // later and are replaced.
    first_attached_ = next_id_;
    removed_.clear();
    progress_entries_.clear();
}

bool StreamRenderer::is_attached(BlockId id) const {
    // Attached means issued since the last clear, [first_attached_, next_id_), and not removed
    // alone.
    return id >= first_attached_ && id < next_id_ && !removed_.contains(id);
}

std::optional<BlockId> StreamRenderer::reset_mcp_state() {
    end_cluster();
    forget_steps();
    return remove_waiting_block();
}

std::optional<BlockId> StreamRenderer::remove_waiting_block() {
    // waiting_ is cleared even when its block is already detached; only an attached block is
    // reported for removal.
    const auto waiting = std::exchange(waiting_, std::nullopt);
    if (!waiting || !is_attached(*waiting)) return std::nullopt;
    removed_.insert(*waiting);
    return waiting;
}

void StreamRenderer::end_cluster() {
    cluster_active_ = false;
    current_progress_.reset();
}

void StreamRenderer::forget_steps() {
    step_blocks_.clear();
    // With the cluster ended and the map empty, no step can reach these blocks again.
    progress_entries_.clear();
}

void StreamRenderer::forget_detached_line(StreamState& state) const {
    // After the area was cleared the stream goes on in a new block below what is there now.
    if (!state.current_line || is_attached(state.current_line->id)) return;
    state.current_line.reset();
    state.current_content.clear();
    state.pending_chars = 0;
}

bool StreamRenderer::flush_pending(StreamState& state, TimePoint now, StreamStep& step) const {
    // Returns whether text was appended; the callers use this to decide on updating and scrolling.
    if (!state.current_line || state.current_content.empty()) return false;
    step.actions.push_back(AppendText{state.current_line->id, std::move(state.current_content)});
    // The block has it now; keeping it here too would double a long output's memory.
    state.current_content.clear();
    state.pending_chars = 0;
    state.last_ui_flush_time = now;
    return true;
}

std::optional<bool> StreamRenderer::try_stats(StreamState& state, std::string_view text,
                                              services::OutputKind kind, TimePoint now,
                                              StreamStep& step) {
    // Both the statistics kind and the prefix are required; a statistics chunk without the prefix
    // falls through to normal text.
    if (!(kind == services::OutputKind::stats) || !text.starts_with(tessal::LLM_STATS_PREFIX))
        return std::nullopt;
    const auto payload = platform::trim(text.substr(tessal::LLM_STATS_PREFIX.size()));
    if (payload.empty()) return false;

    if (state.current_line && state.current_line->kind == BlockKind::markdown) {
        // A quoted paragraph under the answer, shown together with any held-back text.
        state.current_content += "\n\n> ";
        state.current_content += payload;
        flush_pending(state, now, step);
    } else {
        // Plain text held back would otherwise never be shown: the stats block takes over.
        flush_pending(state, now, step);
        const BlockId id = new_block();
        std::string content = "> " + std::string(payload);
        step.actions.push_back(OpenBlock{id, BlockKind::markdown, content});
        state.current_line = CurrentBlock{id, BlockKind::markdown};
        state.current_content.clear();
        state.last_ui_flush_time = now;
    }
    // Statistics end the cluster and count as content, so the next text goes to this block instead
    // of opening a new one.
    state.pending_chars = 0;
    state.is_first_content = false;
    end_cluster();
    return true;
}

void StreamRenderer::handle_progress(const std::string& step_id, const std::string& display_name,
                                     const std::string& text, StreamStep& step) {
    // The block is found or opened first, so even a waiting piece maps its step and may open an
    // empty progress block.
    const BlockId block = progress_block_for(step_id, step);
    // A waiting step shows in the waiting block only; its entry stays unwritten.
    if (detect_waiting_state(text)) {
        // The waiting text never becomes an entry, so the progress block's content is unchanged.
        show_waiting(text, step);
        return;
    }
    auto& entries = progress_entries_[block];
    const auto written = entries.upsert(step_id, text);
    step.actions.push_back(
        UpsertStep{block, step_id, written.index, written.replaced, text, entries.content()});
    logger()->debug("[TUI] 更新工具 {} 的进度: {}", display_name,
                    platform::first_code_points(platform::trim(text), LOGGED_PROGRESS_CHARS));
}

// A known step returns to its block while that block is attached, and a stale mapping is erased.
// Otherwise the step joins the active cluster's block, or a new progress block starts a cluster.
BlockId StreamRenderer::progress_block_for(const std::string& step_id, StreamStep& step) {
    if (auto it = step_blocks_.find(step_id); it != step_blocks_.end()) {
        if (is_attached(it->second)) return it->second;
        step_blocks_.erase(it);
    }
    BlockId block;
    if (cluster_active_ && current_progress_ && is_attached(*current_progress_)) {
        block = *current_progress_;
    } else {
        block = new_block();
        step.actions.push_back(OpenBlock{block, BlockKind::progress, ""});
        current_progress_ = block;
        cluster_active_ = true;
    }
    step_blocks_.emplace(step_id, block);
    return block;
}

void StreamRenderer::show_waiting(const std::string& text, StreamStep& step) {
    // One waiting block is reused while attached. Otherwise a new one opens at the end of the
    // area.
    if (waiting_ && is_attached(*waiting_)) {
        step.actions.push_back(ReplaceText{*waiting_, text});
        return;
    }
    waiting_ = new_block();
    step.actions.push_back(OpenBlock{*waiting_, BlockKind::waiting, text});
}

void StreamRenderer::set_flush_deadline(const StreamState& state, StreamStep& step) const {
    if (!state.current_line || state.current_content.empty()) return;
    const FlushLimits limits =
        flush_limits(render_ema_, state.current_line->kind == BlockKind::markdown);
    // Example: last flush at t and plain text give a deadline of t + 80 ms; a Markdown block with
    // ema 0.1 gives t + 200 ms.
    step.flush_at = state.last_ui_flush_time + limits.interval;
}

// Each call replaces the previous due time and generation, so a burst of updates leaves only the
// last one pending.
TimePoint MarkdownRenderDebounce::schedule(TimePoint now, RenderGeneration generation) {
    generation_ = generation;
    due_ =
        now + (delay_ > Clock::duration::zero() ? delay_ : to_clock(Seconds(MIN_DEBOUNCE_SECONDS)));
    return *due_;
}

MarkdownRenderDebounce::Verdict MarkdownRenderDebounce::on_timer(TimePoint now,
                                                                 RenderGeneration current) {
    // A timer armed for an earlier update may still fire: the latest update decides.
    if (!due_ || now < *due_) return Verdict::idle;
    // The due time is cleared whether the render happens or is dropped, so one schedule gives at
    // most one verdict other than idle.
    due_.reset();
    return generation_ == current ? Verdict::render : Verdict::drop;
}

void MarkdownRenderDebounce::record_render_duration(Seconds duration) {
    if (duration.count() <= 0.0) return;
    average_ = smooth(average_, duration.count());
    // Average 0.1 s gives a delay of 0.2 s; average 0.3 s gives 0.6 s, clamped to 0.5 s.
    delay_ = to_clock(Seconds(
        std::clamp(DEBOUNCE_FACTOR * *average_, MIN_DEBOUNCE_SECONDS, MAX_DEBOUNCE_SECONDS)));
}

std::string no_response_notice() {
    // The message is passed through the i18n lookup, so the user sees it in the active language.
    return i18n::_("No response for a long time, processing stopped");
}

} // namespace zelto::app
