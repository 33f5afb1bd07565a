/*
 * Turns the lines of the framework's server-sent event stream into chat output.
 * TessalStreamEvent::from_line parses one "data: " line into an event.
 * TessalStreamReader::feed_line counts events, stops on events whose "flow" or "content" member is
 * not an object, and hands the rest to TessalStreamProcessor::process. The processor passes
 * text.add text through, renders MCP step events as tagged progress lines, turns the final
 * executor.stop into an "[LLM_STATS]" marker, and stops on done, error and sensitive events. It
 * keeps a set of open step keys, so that the later lines of a step replace its first one; finish
 * reports the no-content message when no event gave a chunk.
 */
#include "backend/tessal/stream.hpp"

#include "backend/server_json.hpp"
#include "backend/tessal/json_reader.hpp"
#include "backend/tessal/mcp_tags.hpp"
#include "log/manager.hpp"
#include "platform/text.hpp"
#include "platform/utf8.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fmt/format.h>

namespace zelto::backend::tessal {

namespace {

constexpr std::string_view DATA_PREFIX = "data: ";
constexpr std::string_view HEARTBEAT_PAYLOAD = R"({"event": "heartbeat"})";
constexpr std::string_view TEXT_ADD = "text.add";
constexpr std::string_view EXECUTOR_STOP = "executor.stop";
// Key shared by every step that has neither an id nor a name, so all such steps share one open
// progress line.
constexpr std::string_view ANONYMOUS_STEP = "__anonymous_step__";
// The limit counts code points, not bytes.
constexpr std::size_t LOGGED_TEXT_CHARS = 100;

const log::Logger& logger() {
    static const log::Logger instance = log::get_logger("backend.tessal.stream");
    return instance;
}

// Static fallbacks let the getters return a reference for a missing or mistyped member without
// owning a copy; these references stay valid for the whole program.
const EventData& empty_object() {
    static const EventData instance = EventData::object();
    return instance;
}

const std::string& empty_string() {
    static const std::string instance;
    return instance;
}

// Objects are a handful of members: a linear scan beats any index.
const EventData* member(const EventData& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    for (const auto& [name, value] : object.get_ref<const EventData::object_t&>())
        if (name == key) return &value;
    return nullptr;
}

const EventData& object_member(const EventData& object, std::string_view key) {
    const EventData* value = member(object, key);
    return value && value->is_object() ? *value : empty_object();
}

const std::string* string_member(const EventData& object, std::string_view key) {
    const EventData* value = member(object, key);
    return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

const std::string& string_or_empty(const EventData& object, std::string_view key) {
    const std::string* value = string_member(object, key);
    return value ? *value : empty_string();
}

// The text of a member for a log line: a string as it is, anything else as JSON.
std::string describe(const EventData& object, std::string_view key, std::string_view fallback) {
    // A null member counts as absent and gives the fallback.
    const EventData* value = member(object, key);
    if (!value || value->is_null()) return std::string(fallback);
    if (value->is_string()) return value->get<std::string>();
    return json_excerpt(*value);
}

// Only a to z are folded, so "final", "Final" and "FINAL" all match. Any other byte, including
// each byte of a UTF-8 sequence, must match exactly.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 'a' + 'A') : a[i];
        char y = b[i] >= 'a' && b[i] <= 'z' ? static_cast<char>(b[i] - 'a' + 'A') : b[i];
        if (x != y) return false;
    }
    return true;
}

// "12" for 12.9, "-3" for -3.2: the integral part of a number.
std::string integral_text(const EventData& value) {
    // Unsigned is tested first because nlohmann's is_number_integer is also true for unsigned
    // values, and values above the int64 maximum would not survive the signed read.
    if (value.is_number_unsigned()) return fmt::format("{}", value.get<std::uint64_t>());
    if (value.is_number_integer()) return fmt::format("{}", value.get<std::int64_t>());
    // Adding zero turns the -0 of a small negative value into 0.
    return fmt::format("{:.0f}", std::trunc(value.get<double>()) + 0.0);
}

// Seconds with at most three decimals and no trailing zeros: 2.5, 3, 1.235, 0.
std::string seconds_text(double seconds) {
    // Rounding to three decimals happens before trimming: 1.2346 gives "1.235", then 2.500 →
    // "2.5", 3.000 → "3." → "3", and -0.0001 → "-0.000" → "-0" → "0". The trim loop always stops
    // at the dot that "{:.3f}" writes.
    std::string text = fmt::format("{:.3f}", seconds);
    while (text.back() == '0')
        text.pop_back();
    if (text.back() == '.') text.pop_back();
    if (text == "-0") text = "0";
    return text;
}

// Rejects a missing value, a non-number, NaN and infinities; integers always pass.
bool is_finite_number(const EventData* value) {
    return value && value->is_number() &&
           (!value->is_number_float() || std::isfinite(value->get<double>()));
}

} // namespace

TessalStreamEvent::TessalStreamEvent(std::string event_type, EventData data)
    : event_type_(std::move(event_type))
    , data_(std::move(data)) {}

// The four sentinel payloads must match exactly and become synthetic events without JSON parsing.
// Every other payload must be accepted by read_json_object, and its type comes from the string
// member "event", else "unknown". A heartbeat spaced differently still gets the type "heartbeat"
// through the JSON path, but keeps its parsed data.
std::optional<TessalStreamEvent> TessalStreamEvent::from_line(std::string_view line) {
    line = platform::trim(line);
    if (!line.starts_with(DATA_PREFIX)) return std::nullopt;
    const std::string_view payload = line.substr(DATA_PREFIX.size());
    if (payload == "[DONE]") return TessalStreamEvent("done", EventData::object());
    if (payload == "[ERROR]")
        return TessalStreamEvent("error", EventData{{"error", "Backend error occurred"}});
    if (payload == "[SENSITIVE]")
        return TessalStreamEvent("sensitive",
                                 EventData{{"message", "Content contains sensitive information"}});
    if (payload == HEARTBEAT_PAYLOAD) return TessalStreamEvent("heartbeat", EventData::object());

    EventData data;
    if (!read_json_object(payload, data)) return std::nullopt;
    const std::string* type = string_member(data, "event");
    return TessalStreamEvent(type ? *type : std::string("unknown"), std::move(data));
}

// A text.add event with no text gives an empty view, not nullopt. The view points into data_ or
// into a static string, so it is valid only while the event lives.
std::optional<std::string_view> TessalStreamEvent::get_text_content() const {
    if (event_type_ != TEXT_ADD) return std::nullopt;
    return std::string_view(string_or_empty(get_content(), "text"));
}

const EventData& TessalStreamEvent::get_flow_info() const {
    return object_member(data_, "flow");
}

const EventData& TessalStreamEvent::get_content() const {
    return object_member(data_, "content");
}

const EventData& TessalStreamEvent::get_metadata() const {
    return object_member(data_, "metadata");
}

const std::string& TessalStreamEvent::get_step_name() const {
    return string_or_empty(get_flow_info(), "stepName");
}

const std::string& TessalStreamEvent::get_step_id() const {
    return string_or_empty(get_flow_info(), "stepId");
}

const std::string& TessalStreamEvent::get_step_status() const {
    return string_or_empty(get_flow_info(), "stepStatus");
}

const std::string& TessalStreamEvent::get_executor_status() const {
    return string_or_empty(get_flow_info(), "executorStatus");
}

const std::string& TessalStreamEvent::get_conversation_id() const {
    return string_or_empty(data_, "conversationId");
}

bool TessalStreamEvent::is_mcp_step_event() const {
    return MCPEventTypes::is_step_event(event_type_);
}

// For {"inputTokens":1200,"outputTokens":350.7,"timeCost":2.5} the result is "↑1200 ↓350 2.5s".
// Missing or non-finite members are skipped, and the result is empty when none is usable.
std::string format_statistics(const EventData& metadata) {
    std::string text;
    auto add = [&](std::string part) {
        if (!text.empty()) text += ' ';
        text += part;
    };
    if (const EventData* input = member(metadata, "inputTokens"); is_finite_number(input))
        add("\u2191" + integral_text(*input)); // ↑
    if (const EventData* output = member(metadata, "outputTokens"); is_finite_number(output))
        add("\u2193" + integral_text(*output)); // ↓
    if (const EventData* cost = member(metadata, "timeCost"); is_finite_number(cost))
        add(seconds_text(cost->get<double>()) + "s");
    return text;
}

// All trailing line feeds collapse into one after the bracket: "Done\n\n" with "↑1 0.2s" gives
// "Done  [ ↑1 0.2s ]\n". A text without a final line feed gets none.
std::string append_statistics(std::string_view text, std::string_view statistics) {
    const bool ended_with_line = text.ends_with('\n');
    while (text.ends_with('\n'))
        text.remove_suffix(1);
    std::string out;
    out.reserve(text.size() + statistics.size() + 8);
    out.append(text);
    out.append("  [ ");
    out.append(statistics);
    out.append(" ]");
    if (ended_with_line) out += '\n';
    return out;
}

void TessalStreamProcessor::reset_status_tracking() {
    open_steps_.clear();
    logger()->debug("状态跟踪已重置");
}

bool TessalStreamProcessor::is_open(std::string_view key) const {
    return open_steps_.contains(std::string(key));
}

// Returns whether to stop and the message to show. done stops silently, error and sensitive stop
// with a fixed user message, and every other type, including heartbeat and unknown, continues.
std::pair<bool, std::optional<std::string>>
TessalStreamProcessor::handle_special_events(const TessalStreamEvent& event) const {
    const std::string& type = event.event_type();
    if (type == "done") {
        logger()->debug("收到完成事件，结束流式响应");
        return {true, std::nullopt};
    }
    if (type == "error") {
        logger()->error("收到后端错误事件: {}", describe(event.data(), "error", "Unknown error"));
        return {true, std::string(BACKEND_ERROR_MESSAGE)};
    }
    if (type == "sensitive") {
        logger()->warn("收到敏感内容事件: {}",
                       describe(event.data(), "message", "Sensitive content detected"));
        return {true, std::string(SENSITIVE_CONTENT_MESSAGE)};
    }
    return {false, std::nullopt};
}

void TessalStreamProcessor::log_text_content(std::string_view text) const {
    const auto& log = logger();
    // The level is checked first, so the truncation is skipped when debug output is off.
    // Truncating by code points never splits a UTF-8 sequence.
    if (!log->should_log(spdlog::level::debug)) return;
    const std::string_view shown = platform::first_code_points(text, LOGGED_TEXT_CHARS);
    if (shown.size() < text.size())
        log->debug("产生文本内容: {}...", shown);
    else
        log->debug("产生文本内容: {}", text);
}

std::string TessalStreamProcessor::get_no_content_message(std::size_t event_count) const {
    logger()->warn("流式响应完成但未产生任何文本内容 - 事件总数: {}", event_count);
    return std::string(NO_CONTENT_MESSAGE);
}

// The key is the step id, else the name, else ANONYMOUS_STEP. The first line of a key gets "[MCP:"
// and later lines get "[REPLACE:". A non-final event opens the key; a final one closes it only if
// it was open. So init then output for id "s1" gives "[MCP:s1|tool]…" then "[REPLACE:s1|tool]…",
// and "s1" is no longer open. A final event with no earlier line gets a plain "[MCP:" tag and
// leaves nothing open.
std::string TessalStreamProcessor::tag(std::string_view type, const std::string& name,
                                       const std::string& id, std::string text) {
    std::string key(!id.empty()     ? std::string_view(id)
                    : !name.empty() ? std::string_view(name)
                                    : ANONYMOUS_STEP);
    const bool seen = open_steps_.contains(key);
    std::string tagged =
        create_mcp_tag(name, id.empty() ? std::nullopt : std::optional<std::string_view>(id), seen);
    if (!MCPEventTypes::is_final_state(type))
        open_steps_.insert(std::move(key));
    else if (seen)
        open_steps_.erase(key);
    tagged += text;
    return tagged;
}

std::optional<std::string>
TessalStreamProcessor::format_mcp_status(const TessalStreamEvent& event) {
    if (!event.is_mcp_step_event()) return std::nullopt;
    namespace T = MCPMessageTemplates;
    const std::string& type = event.event_type();
    const EventData& flow = event.get_flow_info();
    const std::string& id = event.get_step_id();

    // An error status in the flow overrides the event type: even a step.init event is shown as an
    // error, and it closes the step because the tag uses STEP_ERROR.
    if (event.get_step_status() == "error" || event.get_executor_status() == "error") {
        // Only a flow without any step name is an unknown tool; an empty name stays empty.
        const std::string* given = string_member(flow, "stepName");
        const std::string name = given ? *given : std::string("未知工具");
        return tag(MCPEventTypes::STEP_ERROR, name, id, T::error_message(name));
    }

    const std::string& name = event.get_step_name();
    const EventData& content = event.get_content();
    // Risk and reason come from "content". A missing or non-string risk shows as unknown, and a
    // missing reason uses the default text.
    if (type == MCPEventTypes::STEP_WAITING_FOR_START) {
        const std::string* risk = string_member(content, "risk");
        const std::string* reason = string_member(content, "reason");
        std::string text = T::waiting_start_message(
            name, MCPRiskLevels::get_risk_display(risk ? *risk : MCPRiskLevels::UNKNOWN),
            reason ? std::string_view(*reason) : std::string_view("需要用户确认是否执行此工具"));
        return tag(type, name, id, std::move(text));
    }
    if (type == MCPEventTypes::STEP_WAITING_FOR_PARAM) {
        const std::string* message = string_member(content, "message");
        std::string text = T::waiting_param_message(
            name, message ? std::string_view(*message) : std::string_view("需要补充参数"));
        return tag(type, name, id, std::move(text));
    }

    // All seven step types are handled, so the final else is reached only by step.error.
    std::string text;
    if (type == MCPEventTypes::STEP_INIT)
        text = T::init_message(name);
    else if (type == MCPEventTypes::STEP_INPUT)
        text = T::input_message(name);
    else if (type == MCPEventTypes::STEP_OUTPUT)
        text = T::output_message(name);
    else if (type == MCPEventTypes::STEP_CANCEL)
        text = T::cancel_message(name);
    else
        text = T::error_message(name);
    // Statistics are attached only to the final output, cancel and error lines.
    if (MCPEventTypes::is_final_state(type)) {
        std::string statistics = format_statistics(event.get_metadata());
        if (!statistics.empty()) text = append_statistics(text, statistics);
    }
    // Without a step id, the plain text is returned untagged and the open-step set is left alone.
    // The error-status and waiting branches above tag regardless, keying by name.
    if (id.empty()) return text;
    return tag(type, name, id, std::move(text));
}

std::optional<std::string>
TessalStreamProcessor::format_llm_stats_marker(const TessalStreamEvent& event) const {
    // Only an executor.stop whose step name is "final" in any ASCII case yields a marker, and only
    // when at least one statistic is usable.
    if (event.event_type() != EXECUTOR_STOP ||
        !equals_ignoring_ascii_case(event.get_step_name(), "FINAL"))
        return std::nullopt;
    std::string statistics = format_statistics(event.get_metadata());
    if (statistics.empty()) return std::nullopt;
    return std::string(LLM_STATS_PREFIX) + statistics;
}

namespace {

bool present_but_no_object(const TessalStreamEvent& event, std::string_view key) {
    const EventData* value = member(event.data(), key);
    return value && !value->is_object();
}

} // namespace

// Checks only the members that the event's handler reads: "flow" for step events and
// executor.stop, "content" for text.add and the two waiting events. An absent member passes
// because the getters fall back to defaults; a present member that is not an object is reported.
std::optional<std::string> malformed_member(const TessalStreamEvent& event) {
    const std::string& type = event.event_type();
    bool reads_flow = event.is_mcp_step_event() || type == EXECUTOR_STOP;
    bool reads_content = type == TEXT_ADD || type == MCPEventTypes::STEP_WAITING_FOR_START ||
                         type == MCPEventTypes::STEP_WAITING_FOR_PARAM;
    for (std::string_view key : {std::string_view("flow"), std::string_view("content")}) {
        bool read = key == "flow" ? reads_flow : reads_content;
        if (read && present_but_no_object(event, key))
            return fmt::format("the \"{}\" member of the {} event is not an object", key, type);
    }
    return std::nullopt;
}

// Events are dispatched in order: text.add, then MCP step events, then executor.stop, then the
// special events. Only the last can set stop.
TessalStreamOutput TessalStreamProcessor::process(const TessalStreamEvent& event) {
    TessalStreamOutput out;
    const std::string& type = event.event_type();
    if (type == TEXT_ADD) {
        const EventData* content = member(event.data(), "content");
        const std::string* text = content ? string_member(*content, "text") : nullptr;
        // A missing or non-string text is logged and skipped. An empty string gives no text
        // either, but without a warning.
        if (!text) {
            logger()->warn("text.add 事件缺少文本，已跳过");
            return out;
        }
        if (!text->empty()) out.text = *text;
        return out;
    }
    if (event.is_mcp_step_event()) {
        out.status = format_mcp_status(event);
        if (type == MCPEventTypes::STEP_WAITING_FOR_START)
            out.waiting = MCPWaiting::for_start;
        else if (type == MCPEventTypes::STEP_WAITING_FOR_PARAM)
            out.waiting = MCPWaiting::for_param;
        return out;
    }
    if (type == EXECUTOR_STOP) {
        out.stats = format_llm_stats_marker(event);
        return out;
    }
    auto [stop, message] = handle_special_events(event);
    out.stop = stop;
    out.stop_message = std::move(message);
    return out;
}

// Once stopped, every line is reported as after_stop without being parsed. Blank lines return the
// default result. An unparseable line is warned about and skipped without stopping, while a
// malformed event stops the reader. event_count_ includes malformed events.
TessalLineResult TessalStreamReader::feed_line(std::string_view line) {
    TessalLineResult result;
    if (stopped_) {
        result.kind = TessalLineKind::after_stop;
        return result;
    }
    line = platform::trim(line);
    if (line.empty()) return result;
    result.event = TessalStreamEvent::from_line(line);
    if (!result.event) {
        result.kind = TessalLineKind::not_an_event;
        logger()->warn("无法解析 SSE 事件");
        return result;
    }
    ++event_count_;
    if (auto problem = malformed_member(*result.event)) {
        // Reading on would show a half-understood answer as if it were whole.
        result.kind = TessalLineKind::malformed;
        result.problem = std::move(*problem);
        stopped_ = true;
        return result;
    }
    result.kind = TessalLineKind::event;
    result.output = processor_.process(*result.event);
    has_content_ = has_content_ || result.output.has_chunk();
    // This is an assignment rather than an or, but the early return above keeps a stopped reader
    // stopped.
    stopped_ = result.output.stop;
    return result;
}

// Returns nullopt when any event produced a chunk; otherwise it logs the event count and returns
// the no-content message. This holds even after a stop.
std::optional<std::string> TessalStreamReader::finish() {
    if (has_content_) return std::nullopt;
    return processor_.get_no_content_message(event_count_);
}

} // namespace zelto::backend::tessal
