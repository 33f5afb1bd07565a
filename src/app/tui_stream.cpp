// The stream of one request, from the command processor into the output area.
#include "app/tui.hpp"

#include "backend/tessal/client.hpp"
#include "i18n/manager.hpp"
#include "runtime/http_error.hpp"

#include <boost/asio/steady_timer.hpp>

namespace zelto::app {

using i18n::_;

namespace {

// Thrown from the stream's sink to stop reading a stream that went silent for too long.
struct StreamAbandoned {};

} // namespace

// Holds one request's stream. A flush-timer callback compares the serial with the active run's,
// and the timer shows held-back text between chunks.
struct IntelligentTerminal::StreamRun {
    std::uint64_t serial;
    StreamState state;
    asio::steady_timer flush_timer;
};

asio::awaitable<bool> IntelligentTerminal::handle_command_stream(std::string line) {
    // Shared by all runs for the program's lifetime, so no two runs get the same serial and a
    // callback from an earlier run never matches a later one.
    static std::uint64_t next_serial = 1;
    auto client = get_llm_client();
    if (auto* tessal = dynamic_cast<backend::tessal::TessalChatClient*>(client.get()))
        tessal->stream_processor().reset_status_tracking();

    // The run lives in this coroutine's frame; active_stream_ points at it only until the guard
    // below clears it.
    StreamRun run{next_serial++, renderer_.begin_request(Clock::now()), asio::steady_timer(io_)};
    active_stream_ = &run;
    struct Deactivate {
        IntelligentTerminal& app;
        StreamRun& run;
        // Runs on every exit, including an exception: it cancels the pending flush and clears the
        // pointer only if no newer run has taken it.
        ~Deactivate() {
            run.flush_timer.cancel();
            if (app.active_stream_ == &run) app.active_stream_ = nullptr;
        }
    } deactivate{*this, run};

    // An abandoned stream ends like a normal one, with a final flush; a timeout gets a notice and
    // no flush, and a cancellation gets neither.
    enum class End { normal, abandoned, timed_out, cancelled } end = End::normal;
    try {
        co_await services::process_command(
            line, *client,
            [this, &run](std::string text, bool is_llm_output) {
                return on_stream_chunk(run, std::move(text), is_llm_output);
            },
            options_.commands);
    } catch (const StreamAbandoned&) {
        end = End::abandoned;
    } catch (const runtime::HttpError& e) {
        // Only a timeout is absorbed here; any other HTTP failure goes on to the caller.
        if (e.kind() != runtime::HttpErrorKind::Timeout) throw;
        end = End::timed_out;
    } catch (...) {
        if (!runtime::is_cancellation(std::current_exception())) throw;
        end = End::cancelled;
    }

    if (end == End::timed_out) {
        logger_->warn("Command stream timed out");
        if (!exited_) append_plain(_("Request timeout, please try again later"));
    } else if (end == End::cancelled) {
        logger_->info("Command stream was cancelled");
    } else {
        try {
            // Shows whatever the renderer still held back; a failure here only drops that last
            // flush and is logged, and the result is still returned.
            apply(renderer_.finish_stream(run.state, Clock::now()).actions);
        } catch (const std::exception& e) {
            logger_->debug("[TUI] Final stream flush skipped: {}", e.what());
        }
    }
    co_return run.state.received_any_content;
}

asio::awaitable<void> IntelligentTerminal::on_stream_chunk(StreamRun& run, std::string text,
                                                           bool is_llm_output) {
    // The actions are applied before the stop check, so what the renderer produced for this chunk
    // shows even when it also asks to stop.
    StreamStep step = renderer_.on_chunk(run.state, text, is_llm_output, Clock::now());
    apply(step.actions);
    // The throw unwinds through process_command into handle_command_stream's StreamAbandoned
    // handler, which ends the read.
    if (step.stop) throw StreamAbandoned{};
    if (step.flush_at) arm_flush_timer(run, *step.flush_at);
    // Keys, timers and repaints run between chunks.
    co_await runtime::yield_once();
}

// Held-back text shows once its flush interval is over, also when the stream pauses.
void IntelligentTerminal::arm_flush_timer(StreamRun& run, TimePoint at) {
    run.flush_timer.expires_at(at);
    // expires_at cancels an earlier wait, whose callback then gets an error and does nothing. The
    // state is reached through active_stream_, not the captured run, because the run may have
    // ended before the timer fires.
    run.flush_timer.async_wait([this, serial = run.serial](boost::system::error_code ec) {
        if (ec || !active_stream_ || active_stream_->serial != serial) return;
        apply(renderer_.on_flush_timer(active_stream_->state, Clock::now()).actions);
    });
}

std::shared_ptr<OutputBlock> IntelligentTerminal::block(BlockId id) const {
    auto it = blocks_.find(id);
    return it == blocks_.end() ? nullptr : it->second;
}

void IntelligentTerminal::apply(const std::vector<Action>& actions) {
    for (const Action& action : actions) {
        if (const auto* open = std::get_if<OpenBlock>(&action)) {
            std::shared_ptr<OutputBlock> widget;
            switch (open->kind) {
            case BlockKind::text:
                widget = std::make_shared<OutputLine>(open->text, *sheet_);
                break;
            case BlockKind::markdown:
                widget = std::make_shared<MarkdownOutput>(open->text, *sheet_, this);
                break;
            case BlockKind::progress:
                widget = std::make_shared<MarkdownOutput>(open->text, *sheet_, this,
                                                          std::string(MCP_PROGRESS_CLASS));
                break;
            case BlockKind::waiting:
                widget = std::make_shared<MarkdownOutput>(open->text, *sheet_, this,
                                                          std::string(MCP_WAITING_CLASS));
                break;
            }
            // A block opened again under the same id replaces the map entry, while the older
            // widget stays in the output view.
            blocks_[open->id] = widget;
            output_->append(widget);
        } else if (const auto* append = std::get_if<AppendText>(&action)) {
            // An unknown id gives null, and the casts below then skip the action.
            auto widget = block(append->id);
            if (auto* line = dynamic_cast<OutputLine*>(widget.get()))
                line->append(append->text);
            else if (auto* markdown = dynamic_cast<MarkdownOutput*>(widget.get()))
                markdown->append_markdown(append->text);
        } else if (const auto* replace = std::get_if<ReplaceText>(&action)) {
            // Replacements and step updates apply only to markdown blocks; on a plain line they
            // are ignored.
            if (auto* markdown = dynamic_cast<MarkdownOutput*>(block(replace->id).get()))
                markdown->update_markdown(replace->text);
        } else if (const auto* upsert = std::get_if<UpsertStep>(&action)) {
            if (auto* markdown = dynamic_cast<MarkdownOutput*>(block(upsert->id).get()))
                markdown->update_markdown(upsert->content);
        } else if (const auto* scroll = std::get_if<ScrollToEnd>(&action)) {
            apply_scroll(*scroll);
        }
    }
    // Requests one redraw per batch, and none for an empty batch.
    if (!actions.empty()) request_redraw();
}

void IntelligentTerminal::apply_scroll(const ScrollToEnd& scroll) {
    // A scroll that is due runs at once, but only while its generation is still the renderer's
    // current one.
    if (scroll.at <= Clock::now()) {
        if (renderer_.is_current(scroll.generation)) scroll_to_end_now();
        return;
    }
    // Rearming the one shared timer cancels a scroll that is still pending, so only the latest
    // scheduled scroll can run.
    scroll_timer_.expires_at(scroll.at);
    scroll_timer_.async_wait([this, scroll](boost::system::error_code ec) {
        if (!ec && renderer_.is_current(scroll.generation)) scroll_to_end_now();
    });
}

void IntelligentTerminal::cancel_pending_output_renders() {
    for (auto& [id, widget] : blocks_)
        if (auto* markdown = dynamic_cast<MarkdownOutput*>(widget.get()))
            markdown->cancel_pending_render();
    scroll_timer_.cancel();
}

void IntelligentTerminal::reset_mcp_state() {
    // The renderer hands back the waiting block's id when there was one; only its widget leaves
    // the output view, and its entry in blocks_ stays.
    if (auto waiting = renderer_.reset_mcp_state())
        if (auto widget = block(*waiting)) output_->remove(widget.get());
}

} // namespace zelto::app
