#pragma once

// The framework's chat answer stream, without I/O: one server-sent event line becomes a
// TessalStreamEvent, and the processor turns events into the chunks the terminal shows.
//
// How a chat client drives it, one TessalStreamReader per HTTP answer:
//
//     TessalStreamReader reader(processor);          // processor: one per chat client
//     for each body line as it arrives:
//         TessalLineResult step = reader.feed_line(line);
//         if (step.kind == TessalLineKind::malformed) fail with step.problem;
//         if (step.kind != TessalLineKind::event) continue;  // blank or not an event
//         const TessalStreamEvent& event = *step.event;
//         if (!event.get_conversation_id().empty()) remember it;
//         const TessalStreamOutput& out = step.output;
//         if (out.stop) { if (out.stop_message) deliver(*out.stop_message); break; }
//         if (out.status) deliver(*out.status);         // tagged MCP progress text
//         if (handler && out.waiting == MCPWaiting::for_start)  // after the status chunk
//             co_await handler->handle_waiting_for_start(event);
//         else if (handler && out.waiting == MCPWaiting::for_param)
//             co_await handler->handle_waiting_for_param(event);
//         if (out.stats) deliver(*out.stats);           // "[LLM_STATS]..."
//         if (out.text) deliver(*out.text);             // answer text, never empty
//     if (auto message = reader.finish()) deliver(*message);  // nothing came at all
//
// The reader already logs a warning for each line that carries no event. The processor's
// progress set outlives the reader: call reset_status_tracking before each new user
// request, not before the answer to a waiting step.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace zelto::backend::tessal {

// The members of an event object, in the server's order.
using EventData = nlohmann::ordered_json;

// The fixed messages that end a stream, shown as they stand (not translated).
inline constexpr std::string_view BACKEND_ERROR_MESSAGE = "后端服务出现错误，请稍后重试。";
inline constexpr std::string_view SENSITIVE_CONTENT_MESSAGE =
    "响应内容包含敏感信息，已被系统屏蔽。";
inline constexpr std::string_view NO_CONTENT_MESSAGE = "服务暂时无法响应，请稍后重试。";

// One event of the chat stream: its type and its data object.
class TessalStreamEvent {
public:
    TessalStreamEvent(std::string event_type, EventData data);

    // The event of one line "data: <payload>" (surrounding white space ignored). The payloads
    // [DONE], [ERROR], [SENSITIVE] and {"event": "heartbeat"} are recognised by their exact
    // text; any other payload must be a JSON object, whose "event" string is the type
    // ("unknown" when missing or not a string). Absent for every other line.
    static std::optional<TessalStreamEvent> from_line(std::string_view line);

    const std::string& event_type() const { return event_type_; }
    const EventData& data() const { return data_; }

    // For "text.add": the "text" string of "content", empty when missing. Otherwise absent.
    // Points into the event.
    std::optional<std::string_view> get_text_content() const;
    // Members "flow", "content" and "metadata": the object, or an empty object when the
    // member is missing or not an object.
    const EventData& get_flow_info() const;
    const EventData& get_content() const;
    const EventData& get_metadata() const;
    // Strings of the flow and the event; empty when missing or not a string.
    const std::string& get_step_name() const;
    const std::string& get_step_id() const;
    const std::string& get_step_status() const;
    const std::string& get_executor_status() const;
    const std::string& get_conversation_id() const;
    bool is_mcp_step_event() const;

    bool operator==(const TessalStreamEvent&) const = default;

private:
    std::string event_type_;
    EventData data_;
};

// Which MCPEventHandler operation an event asks for.
enum class MCPWaiting { none, for_start, for_param };

// What one event produces, in the order the chunks are to be delivered.
struct TessalStreamOutput {
    // The stream ends here: deliver `stop_message` when there is one and read no further.
    bool stop = false;
    std::optional<std::string> stop_message;
    // The tagged progress text of an MCP step event.
    std::optional<std::string> status;
    // Hand the event to the MCP event handler once `status` has been delivered.
    MCPWaiting waiting = MCPWaiting::none;
    // LLM_STATS_PREFIX followed by the statistics of the final answer.
    std::optional<std::string> stats;
    // Answer text; never empty.
    std::optional<std::string> text;

    // Whether the consumer receives anything from this event.
    bool has_chunk() const { return stop_message || status || stats || text; }
};

// Turns events into display chunks. Remembers the steps whose progress text is still open,
// so the next text of such a step replaces it instead of starting a new line.
class TessalStreamProcessor {
public:
    // Forgets every open step.
    void reset_status_tracking();

    // (true, message) for the events that end the stream: "done" (no message), "error",
    // "sensitive"; (false, absent) for every other event.
    std::pair<bool, std::optional<std::string>>
    handle_special_events(const TessalStreamEvent& event) const;
    // Logs the (shortened) text at debug.
    void log_text_content(std::string_view text) const;
    // Logs that nothing came and returns the message that says so.
    std::string get_no_content_message(std::size_t event_count) const;
    // The tagged progress text of an MCP step event, absent for other events. Updates the
    // set of open steps.
    std::optional<std::string> format_mcp_status(const TessalStreamEvent& event);
    // The statistics chunk of an "executor.stop" of the FINAL step, when it has statistics.
    std::optional<std::string> format_llm_stats_marker(const TessalStreamEvent& event) const;

    // Everything one event produces; a member of the wrong type is logged and left out
    // (the reader refuses events whose "flow" or "content" is no object first).
    TessalStreamOutput process(const TessalStreamEvent& event);

    // Whether a step with this progress key (step id, else name) has an open progress text.
    bool is_open(std::string_view key) const;

private:
    std::string tag(std::string_view type, const std::string& name, const std::string& id,
                    std::string text);

    std::unordered_set<std::string> open_steps_;
};

enum class TessalLineKind {
    blank,        // empty after stripping white space: skipped silently
    not_an_event, // skipped; already logged at warning
    event,        // `event` and `output` are filled
    after_stop,   // the stream has ended already: ignored
    malformed,    // an event the client cannot read: the request fails with `problem`
};

struct TessalLineResult {
    TessalLineKind kind = TessalLineKind::blank;
    std::optional<TessalStreamEvent> event;
    TessalStreamOutput output;
    std::string problem; // for `malformed`
};

// Why an event cannot be read: its "flow" or "content" is present but not an object where
// the processor reads a member of it. Absent for a readable event.
std::optional<std::string> malformed_member(const TessalStreamEvent& event);

// One answer stream: feeds its lines to the processor and keeps the counts the end of the
// stream needs.
class TessalStreamReader {
public:
    explicit TessalStreamReader(TessalStreamProcessor& processor)
        : processor_(processor) {}

    TessalLineResult feed_line(std::string_view line);

    // The no-content message when no event produced any chunk (a stop message counts);
    // absent otherwise. Call once, after the last line or the stop.
    std::optional<std::string> finish();

    std::size_t event_count() const { return event_count_; }
    bool has_content() const { return has_content_; }
    bool stopped() const { return stopped_; }

private:
    TessalStreamProcessor& processor_;
    std::size_t event_count_ = 0;
    bool has_content_ = false;
    bool stopped_ = false;
};

// "↑<input> ↓<output> <seconds>s" of a metadata object, each part only when it is a
// number; empty when none is.
std::string format_statistics(const EventData& metadata);

// The text with its trailing line feeds replaced by "  [ <statistics> ]" and one line feed
// when it had any.
std::string append_statistics(std::string_view text, std::string_view statistics);

} // namespace zelto::backend::tessal
