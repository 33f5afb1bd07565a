#pragma once

// What the fake framework server streams from POST /api/chat: builders for single chat
// events as the framework sends them, and ChatScript, the ordered list of what one answer
// stream does (events, raw lines, pauses, a stall, a dropped connection).
//
//     ChatScript()
//         .mcp_step("ls", "s1", tessal::stats(12, 30, 1.5))
//         .answer({"The files", " are listed."})
//         .final_stats(1200, 350, 2.5)
//         .done();
//
// Every JSON event object the script sends carries "conversationId" unless the object names
// one itself: by default the id of the request's conversation (or of the conversation the
// fake opens for a request without one), see conversation() and no_conversation().

#include "fakes/fake_openai_reply.hpp"

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::fakes {

namespace tessal {

using ordered_json = nlohmann::ordered_json;

// The payloads the framework sends as they are, not as JSON objects.
inline constexpr std::string_view DONE_PAYLOAD = "[DONE]";
inline constexpr std::string_view ERROR_PAYLOAD = "[ERROR]";
inline constexpr std::string_view SENSITIVE_PAYLOAD = "[SENSITIVE]";
// Recognised by its exact text, the space included.
inline constexpr std::string_view HEARTBEAT_PAYLOAD = R"({"event": "heartbeat"})";

// The "flow" member of a step or executor event.
struct Flow {
    std::string step_name;
    std::string step_id;
    std::string step_status;
    std::string executor_status;
};

// A "metadata" object with the three statistics.
ordered_json stats(long long input_tokens, long long output_tokens, double time_cost);

// {"event": "text.add", "content": {"text": text}}
ordered_json text(std::string_view text);
// {"event": type, "flow": {...}, "content": content, "metadata": metadata}; the builders below
// fill in the statuses the framework uses for each step type.
ordered_json step(std::string_view type, const Flow& flow,
                  ordered_json content = ordered_json::object(),
                  ordered_json metadata = ordered_json::object());
ordered_json step_init(std::string_view name, std::string_view id);
ordered_json step_input(std::string_view name, std::string_view id,
                        ordered_json input = ordered_json::object());
ordered_json step_output(std::string_view name, std::string_view id,
                         ordered_json metadata = ordered_json::object());
ordered_json step_cancel(std::string_view name, std::string_view id,
                         ordered_json metadata = ordered_json::object());
// A failed step: both statuses are "error".
ordered_json step_error(std::string_view name, std::string_view id, std::string_view message,
                        ordered_json metadata = ordered_json::object());
// Content {"risk": risk, "reason": reason}.
ordered_json waiting_for_start(std::string_view name, std::string_view id,
                               std::string_view risk = "high",
                               std::string_view reason = "The tool changes files");
// Content {"message": message, "params": params}; a null or empty value is one the user must
// supply.
ordered_json waiting_for_param(std::string_view name, std::string_view id, std::string_view message,
                               ordered_json params);
// The executor's end with the statistics of the whole answer.
ordered_json executor_stop(ordered_json metadata, std::string_view step_name = "FINAL");

} // namespace tessal

class ChatScript {
public:
    struct Item {
        enum class Kind {
            Event,     // `event`, stamped with the conversation id, as "data: <json>"
            Bytes,     // `bytes`, sent as they are
            Pause,     // `pause` of silence
            Stall,     // nothing more until the client hangs up or the server stops
            UntilStop, // nothing until a POST /api/stop arrives, then the rest of the script
            Drop,      // the connection closes without ending the body
        };
        Kind kind = Kind::Bytes;
        tessal::ordered_json event;
        std::string bytes;
        std::chrono::milliseconds pause{0};
    };

    enum class ConversationMode { Request, Fixed, None };

    // Any JSON value; objects get the conversation id, other values go out as they are.
    ChatScript& event(tessal::ordered_json event);
    ChatScript& text(std::string_view text);
    // One text.add event per piece.
    ChatScript& answer(const std::vector<std::string>& pieces);
    // A whole tool call: step.init, step.input, step.output (the output carries `metadata`).
    ChatScript& mcp_step(std::string_view name, std::string_view id,
                         tessal::ordered_json metadata = tessal::ordered_json::object());
    // What follows the user's answer to a waiting step: step.input, step.output.
    ChatScript&
    mcp_step_after_answer(std::string_view name, std::string_view id,
                          tessal::ordered_json metadata = tessal::ordered_json::object());
    ChatScript& waiting_for_start(std::string_view name, std::string_view id,
                                  std::string_view risk = "high",
                                  std::string_view reason = "The tool changes files");
    ChatScript& waiting_for_param(std::string_view name, std::string_view id,
                                  std::string_view message, tessal::ordered_json params);
    // executor.stop for the step "FINAL" with the three statistics.
    ChatScript& final_stats(long long input_tokens, long long output_tokens, double time_cost);

    ChatScript& done();
    ChatScript& error();
    ChatScript& sensitive();
    ChatScript& heartbeat();
    // "data: <payload>" followed by a blank line, the payload as given.
    ChatScript& raw(std::string_view payload);
    // Bytes exactly as given: "event:" lines, comments, CR LF endings, half lines.
    ChatScript& verbatim(std::string bytes);

    ChatScript& pause(std::chrono::milliseconds duration);
    ChatScript& stall();
    ChatScript& until_stop();
    ChatScript& drop();
    // A pause before every sent item after the first.
    ChatScript& pace(std::chrono::milliseconds duration);

    // Every event carries this id instead of the request's conversation.
    ChatScript& conversation(std::string id);
    // No event carries a conversation id.
    ChatScript& no_conversation();

    // Typical whole answers.
    // The pieces as text.add events, the final statistics and [DONE].
    static ChatScript typical_answer(const std::vector<std::string>& pieces);
    // step.init and step.waiting_for_start of one tool, then [DONE].
    static ChatScript confirmation_request(std::string_view name, std::string_view id,
                                           std::string_view risk = "high");
    // step.init and step.waiting_for_param of one tool, then [DONE].
    static ChatScript parameter_request(std::string_view name, std::string_view id,
                                        tessal::ordered_json params);
    // After the answer: the rest of the tool step, the answer pieces, the statistics, [DONE].
    static ChatScript continuation(std::string_view name, std::string_view id,
                                   const std::vector<std::string>& pieces);

    const std::vector<Item>& items() const { return items_; }
    std::chrono::milliseconds pace_interval() const { return pace_; }
    ConversationMode conversation_mode() const { return mode_; }
    // The id of conversation(); empty otherwise.
    const std::string& fixed_conversation() const { return fixed_; }

    // The id an event of this script carries for a request in conversation `request_id`,
    // or nothing.
    std::optional<std::string> conversation_for(const std::string& request_id) const;
    // The bytes of one item that sends (Event or Bytes) for that conversation id.
    std::string wire(const Item& item, const std::optional<std::string>& conversation) const;
    // Every sent byte of the script in order, pauses and endings left out.
    std::string wire(const std::optional<std::string>& conversation) const;

private:
    ChatScript& add(Item item);

    std::vector<Item> items_;
    std::chrono::milliseconds pace_{0};
    ConversationMode mode_ = ConversationMode::Request;
    std::string fixed_;
};

// One answer of the fake: a plain reply (status, body, delay, hang-up) or a chat stream.
struct TessalReply {
    Reply plain;
    std::optional<ChatScript> script;

    TessalReply(Reply reply);       // NOLINT(google-explicit-constructor): reads well in pushes
    TessalReply(ChatScript script); // NOLINT(google-explicit-constructor)
};

namespace tessal {
// The framework's envelope {"code": 200, "message": "success", "result": result}, status 200.
Reply ok(const nlohmann::json& result);
// {"code": status, "message": message, "result": null} with that HTTP status.
Reply failure(int status, std::string_view message);

// Catalogue entries in the framework's form.
nlohmann::json agent(std::string_view app_id, std::string_view name, bool published = true);
nlohmann::json mcp_service(std::string_view id, std::string_view name, bool active = false,
                           std::string_view status = "ready");
} // namespace tessal

} // namespace zelto::fakes
