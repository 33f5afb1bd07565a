/*
 * Connects a stream producer to the output area. render() marks a Run active and routes each chunk
 * through on_chunk to StreamRenderer, and apply() turns the returned actions into blocks kept by
 * id in blocks_ and appended to the ScrollView. Deferred work waits on two timers: the Run's flush
 * timer and the shared scroll timer. Their handlers check the run's serial or the render
 * generation, so a late firing touches nothing stale. Between streams, void_pending, stop,
 * output_cleared and the block removals change the shared renderer and block state.
 */
#include "app/chat/stream_view.hpp"

#include "log/manager.hpp"
#include "runtime/http_error.hpp"

namespace zelto::app {

namespace {

// Thrown from the stream's sink to stop reading a stream that went silent for too long.
struct StreamAbandoned {};

} // namespace

// One render call's state, living in render's coroutine frame; serial tells runs apart for timer
// handlers that may fire after the run is gone.
struct StreamView::Run {
    std::uint64_t serial;
    StreamState state;
    asio::steady_timer flush_timer;
};

StreamView::StreamView(Shell& shell, std::shared_ptr<ui::ScrollView> output)
    : shell_(shell)
    , output_(std::move(output))
    , scroll_timer_(shell.executor()) {}

// The catch blocks sort the endings: StreamAbandoned from on_chunk gives abandoned, an HttpError
// of kind Timeout gives timed_out, and a cancellation gives cancelled. Anything else is held in
// failure and rethrown only after the final flush.
asio::awaitable<StreamOutcome> StreamView::render(StreamProducer produce, bool continuation) {
    const TimePoint now = Clock::now();
    Run run{next_serial_++,
            continuation ? renderer_.begin_stream(now) : renderer_.begin_request(now),
            asio::steady_timer(shell_.executor())};
    active_ = &run;
    // Runs on every way out of render, a rethrow included. Cancelling the flush timer makes its
    // pending handler see an error, and active_ is cleared only if a newer run has not taken it.
    struct Deactivate {
        StreamView& view;
        Run& run;
        ~Deactivate() {
            run.flush_timer.cancel();
            if (view.active_ == &run) view.active_ = nullptr;
        }
    } deactivate{*this, run};

    StreamOutcome outcome;
    std::exception_ptr failure;
    try {
        co_await produce([this, &run](std::string text, services::OutputKind kind) {
            return on_chunk(run, std::move(text), kind);
        });
    } catch (const StreamAbandoned&) {
        outcome.end = StreamEnd::abandoned;
    } catch (const runtime::HttpError& e) {
        if (e.kind() == runtime::HttpErrorKind::Timeout)
            outcome.end = StreamEnd::timed_out;
        else
            failure = std::current_exception();
    } catch (...) {
        if (runtime::is_cancellation(std::current_exception()))
            outcome.end = StreamEnd::cancelled;
        else
            failure = std::current_exception();
    }

    // Whatever arrived stays on screen, also before a failure: held-back text is shown first.
    if (outcome.end != StreamEnd::cancelled) {
        // A cancelled stream skips this flush. A throw from finish_stream is logged and dropped,
        // so the stream's own outcome or failure still reaches the caller.
        try {
            apply(renderer_.finish_stream(run.state, Clock::now()).actions);
        } catch (const std::exception& e) {
            log::get_logger("app.tui")->debug("[TUI] Final stream flush skipped: {}", e.what());
        }
    }
    if (failure) std::rethrow_exception(failure);
    outcome.received_any_content = run.state.received_any_content;
    co_return outcome;
}

asio::awaitable<void> StreamView::on_chunk(Run& run, std::string text,
                                           services::OutputKind kind) {
    // Actions are applied before stop is checked, so the chunk that trips the stop still shows;
    // the throw unwinds through the producer into render's catch.
    StreamStep step = renderer_.on_chunk(run.state, text, kind, Clock::now());
    apply(step.actions);
    if (step.stop) throw StreamAbandoned{};
    if (step.flush_at) arm_flush_timer(run, *step.flush_at);
    // Keys, timers and repaints run between chunks.
    co_await runtime::yield_once();
}

// Held-back text shows once its flush interval is over, also when the stream pauses.
void StreamView::arm_flush_timer(Run& run, TimePoint at) {
    // expires_at on an armed timer aborts its pending wait. Each chunk with a flush_at therefore
    // replaces the earlier deadline, and at most one flush is pending.
    run.flush_timer.expires_at(at);
    run.flush_timer.async_wait([this, serial = run.serial](boost::system::error_code ec) {
        // The serial check keeps a wait armed by an older run from flushing the state of the run
        // now active.
        if (ec || !active_ || active_->serial != serial) return;
        apply(renderer_.on_flush_timer(active_->state, Clock::now()).actions);
    });
}

std::shared_ptr<OutputBlock> StreamView::block(BlockId id) const {
    auto it = blocks_.find(id);
    return it == blocks_.end() ? nullptr : it->second;
}

void StreamView::apply(const std::vector<Action>& actions) {
    const ui::Stylesheet& sheet = shell_.stylesheet();
    for (const Action& action : actions) {
        // Actions run in order. An append, replace or upsert whose id is missing from blocks_, or
        // whose widget has the wrong type, does nothing.
        if (const auto* open = std::get_if<OpenBlock>(&action)) {
            std::shared_ptr<OutputBlock> widget;
            switch (open->kind) {
            case BlockKind::text:
                widget = std::make_shared<OutputLine>(open->text, sheet);
                break;
            case BlockKind::markdown: {
                auto answer = std::make_shared<MarkdownOutput>(open->text, sheet, this);
                // Only answer blocks number command suggestions; progress and waiting blocks are
                // markdown too but get only their style class.
                answer->number_commands(command_test_);
                widget = std::move(answer);
                break;
            }
            case BlockKind::progress:
                widget = std::make_shared<MarkdownOutput>(open->text, sheet, this,
                                                          std::string(MCP_PROGRESS_CLASS));
                break;
            case BlockKind::waiting:
                widget = std::make_shared<MarkdownOutput>(open->text, sheet, this,
                                                          std::string(MCP_WAITING_CLASS));
                break;
            }
            blocks_[open->id] = widget;
            output_->append(widget);
        } else if (const auto* append = std::get_if<AppendText>(&action)) {
            auto widget = block(append->id);
            if (auto* line = dynamic_cast<OutputLine*>(widget.get()))
                line->append(append->text);
            else if (auto* markdown = dynamic_cast<MarkdownOutput*>(widget.get()))
                markdown->append_markdown(append->text);
        } else if (const auto* replace = std::get_if<ReplaceText>(&action)) {
            if (auto* markdown = dynamic_cast<MarkdownOutput*>(block(replace->id).get()))
                markdown->update_markdown(replace->text);
        } else if (const auto* upsert = std::get_if<UpsertStep>(&action)) {
            if (auto* markdown = dynamic_cast<MarkdownOutput*>(block(upsert->id).get()))
                markdown->update_markdown(upsert->content);
        } else if (const auto* scroll = std::get_if<ScrollToEnd>(&action)) {
            apply_scroll(*scroll);
        }
    }
    // One redraw request per non-empty batch rather than one per action.
    if (!actions.empty()) request_redraw();
}

void StreamView::scroll_to_end_now() {
    output_->scroll_to_end();
    request_redraw();
}

void StreamView::apply_scroll(const ScrollToEnd& scroll) {
    // A due scroll happens at once, and only if its generation is still current. A later one waits
    // on the single shared scroll timer, so it replaces any earlier deferred scroll, and the
    // generation is checked again when it fires.
    if (scroll.at <= Clock::now()) {
        if (renderer_.is_current(scroll.generation)) scroll_to_end_now();
        return;
    }
    scroll_timer_.expires_at(scroll.at);
    scroll_timer_.async_wait([this, scroll](boost::system::error_code ec) {
        if (!ec && renderer_.is_current(scroll.generation)) scroll_to_end_now();
    });
}

void StreamView::void_pending(std::string_view reason) {
    // The new generation voids scrolls already queued, whose handlers check is_current; cancelling
    // the timer drops the pending wait.
    renderer_.bump_render_generation(reason);
    for (auto& [id, widget] : blocks_)
        if (auto* markdown = dynamic_cast<MarkdownOutput*>(widget.get()))
            markdown->cancel_pending_render();
    scroll_timer_.cancel();
}

void StreamView::stop() {
    renderer_.bump_render_generation("exit");
    stopped_ = true;
}

void StreamView::output_cleared() {
    // The widgets left with the output, so their ids are dropped; later actions naming them find
    // no block.
    blocks_.clear();
    renderer_.output_cleared();
}

void StreamView::reset_mcp_state() {
    remove_block(renderer_.reset_mcp_state());
}

void StreamView::remove_waiting_block() {
    remove_block(renderer_.remove_waiting_block());
}

void StreamView::remove_block(std::optional<BlockId> id) {
    // The renderer reports which block to drop; none, or an id already gone, leaves the output
    // unchanged.
    if (!id) return;
    if (auto widget = block(*id)) {
        output_->remove(widget.get());
        blocks_.erase(*id);
        request_redraw();
    }
}

} // namespace zelto::app
