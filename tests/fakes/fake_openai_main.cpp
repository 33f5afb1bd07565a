// fake_openai_server: the fake OpenAI-compatible server as a process, for end-to-end tests
// that start the real binary and point it at "http://127.0.0.1:PORT/v1".
//
//   fake_openai_server [--no-stdin] [--log FILE] [--port N] [SCENARIO.json]
//
// Port, ending and options as fake_program.hpp describes. A --log line holds method, path,
// target, headers, body and json (the parsed body or null).
//
// A scenario is one JSON object; every key is optional:
//
//   {
//     "prefix": "/openai",          serve every path under this prefix
//     "api_key": "sk-test",         answer 401 to requests without "Bearer sk-test"
//     "models": ["m1", "m2"],       the model list (default ["fake-model"])
//     "chat": [REPLY, ...],         replies to POST /v1/chat/completions, one per request
//     "checks": [REPLY, ...],       replies to the chat requests that ask for no stream (the
//                                   program's connection checks), ahead of "chat"; once used
//                                   up they get a plain completion, or the reply of
//                                   "defaults": {"/v1/chat/completions (check)": REPLY}
//     "embeddings": [REPLY, ...],   replies to POST /v1/embeddings
//     "embed": [REPLY, ...],        replies to POST /embed
//     "replies": {"/v1/models": [REPLY, ...], "/any/path": [REPLY, ...]},
//     "defaults": {"/v1/chat/completions": REPLY}    answers once a path's list is used up
//   }
//
// Without a reply, a path answers as the library's built-in default does: "Hello from fake"
// for chat (streamed when asked), the model list, one 8-number vector per embedding input.
//
// A REPLY has exactly one of these keys, which sets its kind:
//
//   "deltas": ["Hel", "lo"]          streamed answer, one content chunk per delta
//   "events": [EVENT, ...]           streamed answer from single events
//   "bulk_bytes": 52428800           streamed answer of that many content bytes, in deltas of
//                                    "delta_bytes" (default 20), generated while sending
//   "content": "text"                plain chat completion
//   "tool_call": {"name": "f", "arguments": "{}"}   plain chat completion with a tool call
//   "error": "message"               OpenAI error body; "status" defaults to 500 here,
//                                    "error_type" to "invalid_request_error",
//                                    "error_code" to null
//   "json": ANY                      that JSON as the body
//   "body": "text"                   that text as the body ("content_type" default text/plain)
//   "models": ["a", "b"]             a model-list body
//   "embedding_dimension": 8         OpenAI embeddings body, "count" vectors (default 1)
//   "tei_dimension": 8               /embed body: "count" arrays of numbers (default 1)
//   "hang_up": true                  close the connection without answering
//
// and any of these settings:
//
//   "status": 200, "content_type": "...", "headers": {"Name": "value"},
//   "response_delay_ms": 0           pause before the response starts
//   streams only:
//   "delay_ms": 0                    pause before every event after the first, and the end
//   "first_delay_ms": 0              pause between the headers and the first event
//   "role_chunk": false              begin with a role-only chunk
//   "finish_chunk": false            end with an empty delta carrying finish_reason "stop"
//   "end": "done"                    done: "data: [DONE]"; cut: end the body without it;
//                                    drop: close the connection mid-body; stall: send
//                                    nothing more until the client hangs up
//
// An EVENT is an object with one key: {"content": "x"}, {"role": "assistant"},
// {"reasoning": "x"}, {"tool_call": {"name": "f", "arguments": "{}"}}, {"usage": true},
// {"finish": "stop"}, {"data": "raw payload"} (sent as "data: raw payload"),
// {"verbatim": "bytes sent as they are"}, {"done": true}.
//
// Example:
//   {"models": ["m1"], "api_key": "sk-1",
//    "chat": [{"deltas": ["Hi", " there"], "delay_ms": 10},
//             {"status": 401, "error": "bad key"}]}

#include "fakes/fake_openai_scenario.hpp"
#include "fakes/fake_program.hpp"

int main(int argc, char** argv) {
    using namespace zelto::fakes;
    return run_fake_server_program(argc, argv, [](const nlohmann::json& scenario, int port) {
        auto options = scenario_options(scenario);
        options.port = port;
        auto server = std::make_unique<FakeOpenAIServer>(std::move(options));
        // Connection checks pass and leave the scripted answers to the questions.
        server->set_default(CHECK_PATH, Reply::completion("OK"));
        apply_scenario(*server, scenario);
        return program_server(std::move(server), &request_to_json);
    });
}
