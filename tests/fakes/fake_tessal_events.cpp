/*
 * Builds the chat events the fake streams as ordered JSON and implements ChatScript's fluent
 * builder. Each builder call appends one Item (Event, Bytes, Pause, Stall, UntilStop or Drop) and
 * returns the script, so calls chain; the static presets chain such calls into whole answers.
 * wire() turns only Event and Bytes items into bytes, stamping a conversationId on event objects
 * as conversation_for decides, so whoever plays the script must carry out the timing and ending
 * kinds. TessalReply holds either a plain Reply or a script, and gives a script the event-stream
 * content type.
 */
#include "fakes/fake_tessal_events.hpp"

namespace zelto::fakes {

namespace tessal {

namespace {

std::string dump(const ordered_json& value) {
    // Scripted texts may hold invalid UTF-8 on purpose; send it replaced rather than throw.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

ordered_json stats(long long input_tokens, long long output_tokens, double time_cost) {
    return {
        {"inputTokens", input_tokens}, {"outputTokens", output_tokens}, {"timeCost", time_cost}};
}

ordered_json text(std::string_view text) {
    return {{"event", "text.add"}, {"content", {{"text", text}}}};
}

// ordered_json keeps insertion order, so every step event goes out as event, flow, content,
// metadata in that order.
ordered_json step(std::string_view type, const Flow& flow, ordered_json content,
                  ordered_json metadata) {
    return {{"event", type},
            {"flow",
             {{"stepName", flow.step_name},
              {"stepId", flow.step_id},
              {"stepStatus", flow.step_status},
              {"executorStatus", flow.executor_status}}},
            {"content", std::move(content)},
            {"metadata", std::move(metadata)}};
}

namespace {

// executor_status defaults to "running"; only step_error and the two waiting builders pass another
// value.
Flow flow(std::string_view name, std::string_view id, std::string_view step_status,
          std::string_view executor_status = "running") {
    return {std::string(name), std::string(id), std::string(step_status),
            std::string(executor_status)};
}

} // namespace

// Empty content and metadata come from step's defaults.
ordered_json step_init(std::string_view name, std::string_view id) {
    return step("step.init", flow(name, id, "init"));
}

ordered_json step_input(std::string_view name, std::string_view id, ordered_json input) {
    return step("step.input", flow(name, id, "running"), std::move(input));
}

ordered_json step_output(std::string_view name, std::string_view id, ordered_json metadata) {
    return step("step.output", flow(name, id, "success"), ordered_json::object(),
                std::move(metadata));
}

ordered_json step_cancel(std::string_view name, std::string_view id, ordered_json metadata) {
    return step("step.cancel", flow(name, id, "cancelled"), ordered_json::object(),
                std::move(metadata));
}

// The message is the whole content object; metadata stays empty unless given.
ordered_json step_error(std::string_view name, std::string_view id, std::string_view message,
                        ordered_json metadata) {
    return step("step.error", flow(name, id, "error", "error"), {{"message", message}},
                std::move(metadata));
}

ordered_json waiting_for_start(std::string_view name, std::string_view id, std::string_view risk,
                               std::string_view reason) {
    return step("step.waiting_for_start", flow(name, id, "waiting", "waiting"),
                {{"risk", risk}, {"reason", reason}});
}

ordered_json waiting_for_param(std::string_view name, std::string_view id, std::string_view message,
                               ordered_json params) {
    return step("step.waiting_for_param", flow(name, id, "param", "waiting"),
                {{"message", message}, {"params", std::move(params)}});
}

// The flow carries only stepName and executorStatus, and the event has no content member, unlike
// the step events.
ordered_json executor_stop(ordered_json metadata, std::string_view step_name) {
    return {{"event", "executor.stop"},
            {"flow", {{"stepName", step_name}, {"executorStatus", "success"}}},
            {"metadata", std::move(metadata)}};
}

Reply ok(const nlohmann::json& result) {
    return Reply::json({{"code", 200}, {"message", "success"}, {"result", result}});
}

// The HTTP status doubles as the envelope's "code", so failure(404, "x") answers status 404 with
// {"code": 404, ...}.
Reply failure(int status, std::string_view message) {
    return Reply::json({{"code", status}, {"message", message}, {"result", nullptr}}, status);
}

// The description is derived from the name: agent("a1", "Writer") describes itself as "Writer
// agent".
nlohmann::json agent(std::string_view app_id, std::string_view name, bool published) {
    return {{"appId", app_id},
            {"name", name},
            {"author", "fake"},
            {"description", std::string(name) + " agent"},
            {"icon", ""},
            {"favorited", false},
            {"published", published}};
}

nlohmann::json mcp_service(std::string_view id, std::string_view name, bool active,
                           std::string_view status) {
    return {
        {"mcpserviceId", id}, {"name", name},       {"description", std::string(name) + " service"},
        {"author", "fake"},   {"isActive", active}, {"status", status}};
}

} // namespace tessal

using tessal::ordered_json;

// Every builder funnels through here; returning *this is what makes the chained calls work.
ChatScript& ChatScript::add(Item item) {
    items_.push_back(std::move(item));
    return *this;
}

// An Event item leaves bytes empty and pause at zero; wire() reads only `event` for it.
ChatScript& ChatScript::event(ordered_json event) {
    return add({Item::Kind::Event, std::move(event), {}, {}});
}

ChatScript& ChatScript::text(std::string_view text) {
    return event(tessal::text(text));
}

ChatScript& ChatScript::answer(const std::vector<std::string>& pieces) {
    for (const auto& piece : pieces)
        text(piece);
    return *this;
}

// step.init is sent here and the rest is delegated, so a full call and the part after a user's
// answer share the same step.input and step.output events.
ChatScript& ChatScript::mcp_step(std::string_view name, std::string_view id,
                                 ordered_json metadata) {
    event(tessal::step_init(name, id));
    return mcp_step_after_answer(name, id, std::move(metadata));
}

ChatScript& ChatScript::mcp_step_after_answer(std::string_view name, std::string_view id,
                                              ordered_json metadata) {
    event(tessal::step_input(name, id));
    return event(tessal::step_output(name, id, std::move(metadata)));
}

ChatScript& ChatScript::waiting_for_start(std::string_view name, std::string_view id,
                                          std::string_view risk, std::string_view reason) {
    return event(tessal::waiting_for_start(name, id, risk, reason));
}

ChatScript& ChatScript::waiting_for_param(std::string_view name, std::string_view id,
                                          std::string_view message, ordered_json params) {
    return event(tessal::waiting_for_param(name, id, message, std::move(params)));
}

// The step name stays at executor_stop's default "FINAL".
ChatScript& ChatScript::final_stats(long long input_tokens, long long output_tokens,
                                    double time_cost) {
    return event(tessal::executor_stop(tessal::stats(input_tokens, output_tokens, time_cost)));
}

ChatScript& ChatScript::done() {
    return raw(tessal::DONE_PAYLOAD);
}

ChatScript& ChatScript::error() {
    return raw(tessal::ERROR_PAYLOAD);
}

ChatScript& ChatScript::sensitive() {
    return raw(tessal::SENSITIVE_PAYLOAD);
}

ChatScript& ChatScript::heartbeat() {
    return raw(tessal::HEARTBEAT_PAYLOAD);
}

// The payload is framed once here and stored as a Bytes item, so wire() never stamps it; that is
// why [DONE], [ERROR] and the heartbeat text go out exactly as given.
ChatScript& ChatScript::raw(std::string_view payload) {
    return verbatim(sse::data(payload).wire);
}

ChatScript& ChatScript::verbatim(std::string bytes) {
    return add({Item::Kind::Bytes, {}, std::move(bytes), {}});
}

// Pause and the other control items produce no bytes in wire(); only the player of the script acts
// on them.
ChatScript& ChatScript::pause(std::chrono::milliseconds duration) {
    return add({Item::Kind::Pause, {}, {}, duration});
}

ChatScript& ChatScript::stall() {
    return add({Item::Kind::Stall, {}, {}, {}});
}

ChatScript& ChatScript::until_stop() {
    return add({Item::Kind::UntilStop, {}, {}, {}});
}

ChatScript& ChatScript::drop() {
    return add({Item::Kind::Drop, {}, {}, {}});
}

// Not an item: the interval applies to the whole script, and a later call replaces an earlier one.
ChatScript& ChatScript::pace(std::chrono::milliseconds duration) {
    pace_ = duration;
    return *this;
}

// conversation() and no_conversation() both set the mode, so whichever is called last decides.
ChatScript& ChatScript::conversation(std::string id) {
    mode_ = ConversationMode::Fixed;
    fixed_ = std::move(id);
    return *this;
}

ChatScript& ChatScript::no_conversation() {
    mode_ = ConversationMode::None;
    fixed_.clear();
    return *this;
}

// typical_answer({"Hi", " there"}) gives two text.add events, executor.stop with 1200 input
// tokens, 350 output tokens and 2.5 time cost, then [DONE].
ChatScript ChatScript::typical_answer(const std::vector<std::string>& pieces) {
    return ChatScript().answer(pieces).final_stats(1200, 350, 2.5).done();
}

ChatScript ChatScript::confirmation_request(std::string_view name, std::string_view id,
                                            std::string_view risk) {
    return ChatScript().event(tessal::step_init(name, id)).waiting_for_start(name, id, risk).done();
}

ChatScript ChatScript::parameter_request(std::string_view name, std::string_view id,
                                         ordered_json params) {
    return ChatScript()
        .event(tessal::step_init(name, id))
        .waiting_for_param(name, id, "Please supply the missing parameters", std::move(params))
        .done();
}

// No step.init here, since the waiting request already sent it; the step.output carries statistics
// 12, 30 and 1.5.
ChatScript ChatScript::continuation(std::string_view name, std::string_view id,
                                    const std::vector<std::string>& pieces) {
    return ChatScript()
        .mcp_step_after_answer(name, id, tessal::stats(12, 30, 1.5))
        .answer(pieces)
        .final_stats(1200, 350, 2.5)
        .done();
}

// Request is the default mode, so without conversation() or no_conversation() the events carry the
// id the request was served under.
std::optional<std::string> ChatScript::conversation_for(const std::string& request_id) const {
    switch (mode_) {
    case ConversationMode::Request:
        return request_id;
    case ConversationMode::Fixed:
        return fixed_;
    case ConversationMode::None:
        return std::nullopt;
    }
    // Reached only for a value outside the three enumerators.
    return std::nullopt;
}

std::string ChatScript::wire(const Item& item,
                             const std::optional<std::string>& conversation) const {
    if (item.kind == Item::Kind::Bytes) return item.bytes;
    if (item.kind != Item::Kind::Event) return {};
    const ordered_json& event = item.event;
    // Sent unchanged when there is no id, when the event is not an object (an array or string,
    // say), or when the script named a conversationId itself, so the script's own id always wins.
    if (!conversation || !event.is_object() || event.contains("conversationId")) {
        return sse::data(tessal::dump(event)).wire;
    }
    // The id goes right after "event", where the framework puts it.
    ordered_json stamped = ordered_json::object();
    // The object is rebuilt key by key because ordered_json appends new keys at the end; {"event":
    // "text.add", "content": ...} with id "c1" becomes {"event": "text.add", "conversationId":
    // "c1", "content": ...}.
    bool placed = false;
    for (const auto& [key, value] : event.items()) {
        stamped[key] = value;
        if (key == "event") {
            stamped["conversationId"] = *conversation;
            placed = true;
        }
    }
    // An object with no "event" key gets the id as its last member.
    if (!placed) stamped["conversationId"] = *conversation;
    return sse::data(tessal::dump(stamped)).wire;
}

// Pause, Stall, UntilStop and Drop items add empty strings, so the result holds the bytes but none
// of the timing or endings.
std::string ChatScript::wire(const std::optional<std::string>& conversation) const {
    std::string all;
    for (const auto& item : items_)
        all += wire(item, conversation);
    return all;
}

TessalReply::TessalReply(Reply reply)
    : plain(std::move(reply)) {}

// The plain part still carries the stream's headers: text/event-stream plus Cache-Control
// no-cache; its other fields keep their defaults.
TessalReply::TessalReply(ChatScript chat)
    : script(std::move(chat)) {
    plain.content_type = "text/event-stream";
    plain.headers = {{"Cache-Control", "no-cache"}};
}

} // namespace zelto::fakes
