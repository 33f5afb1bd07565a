#pragma once

// The output area's side of answer streams. Each piece of a stream goes through the rules of
// StreamRenderer (stream_state.hpp) into blocks of the output area, with the flush timer for
// held-back text and the deferred scroll. A request's stream and a continuation stream (the
// rest of an answer after an MCP question was answered) go through the same processing, so a
// continuation fills the same progress block.

#include "app/chat/output_blocks.hpp"
#include "app/shell/shell.hpp"
#include "app/chat/stream_state.hpp"
#include "services/command_processor.hpp"
#include "ui/scroll_view.hpp"

#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <map>
#include <memory>
#include <string_view>

namespace zelto::app {

// Produces one stream into the sink it is given.
using StreamProducer = std::function<asio::awaitable<void>(services::OutputSink)>;

enum class StreamEnd { normal, abandoned, timed_out, cancelled };

struct StreamOutcome {
    StreamEnd end = StreamEnd::normal;
    bool received_any_content = false;
};

class StreamView : public RenderHost {
public:
    StreamView(Shell& shell, std::shared_ptr<ui::ScrollView> output);
    StreamView(const StreamView&) = delete;
    StreamView& operator=(const StreamView&) = delete;

    // Renders what `produce` gives until it ends. A continuation goes on with the step
    // tracking of the stream before it. A read time-out and a cancellation end the stream
    // without an error; other errors propagate.
    asio::awaitable<StreamOutcome> render(StreamProducer produce, bool continuation = false);

    // Voids deferred renders and scrolls (a cancel, the exit).
    void void_pending(std::string_view reason);
    // After the output area was emptied.
    void output_cleared();
    void reset_mcp_state();
    // The waiting block leaves the output area: its question was answered.
    void remove_waiting_block();
    // At exit: deferred renders are void and blocks render at once from now on.
    void stop();

    const StreamRenderer& renderer() const { return renderer_; }
    // Answers number the code blocks that suggest a command (see ui/markdown_commands.hpp).
    void number_commands(ui::md::CommandLineTest test) { command_test_ = std::move(test); }
    void scroll_to_end_now();

    // RenderHost
    bool ui_running() const override { return shell_.running() && !stopped_; }
    RenderGeneration render_generation() const override { return renderer_.render_generation(); }
    void report_markdown_render_duration(Seconds duration) override {
        renderer_.report_markdown_render_duration(duration);
    }
    void request_redraw() override { shell_.request_redraw(); }
    asio::any_io_executor executor() override { return shell_.executor(); }

private:
    struct Run;

    asio::awaitable<void> on_chunk(Run& run, std::string text, services::OutputKind kind);
    void arm_flush_timer(Run& run, TimePoint at);
    void apply(const std::vector<Action>& actions);
    void apply_scroll(const ScrollToEnd& scroll);
    std::shared_ptr<OutputBlock> block(BlockId id) const;
    void remove_block(std::optional<BlockId> id);

    Shell& shell_;
    std::shared_ptr<ui::ScrollView> output_;
    StreamRenderer renderer_;
    std::map<BlockId, std::shared_ptr<OutputBlock>> blocks_;
    asio::steady_timer scroll_timer_;
    ui::md::CommandLineTest command_test_;
    Run* active_ = nullptr;
    std::uint64_t next_serial_ = 1;
    bool stopped_ = false;
};

} // namespace zelto::app
