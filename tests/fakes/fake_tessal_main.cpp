// fake_tessal_server: the fake framework server as a process, for end-to-end tests that start
// the real binary and point it at "http://127.0.0.1:PORT".
//
//   fake_tessal_server [--no-stdin] [--log FILE] [--port N] [SCENARIO.json]
//
// Port, ending and options as fake_program.hpp describes. A --log line holds method, path,
// target, query, headers, body and json (the parsed body or null).
//
// A scenario is one JSON object; every key is optional:
//
//   {
//     "token": "t1",               every request but the login needs "Bearer t1" (or a
//                                  token the login handed out)
//     "login_token": "t2",         what GET /api/auth/login hands out; null: an answer
//                                  without "token" (default "fake-login-token")
//     "login_user": "alice",       the only X-Remote-User the login accepts (default: any)
//     "user_requires_login": true, GET /api/user answers 401 until a login succeeded
//     "user": {"userId": "u1", "userName": "Alice", "isAdmin": true, "autoExecute": false},
//     "admin": true,               sets "isAdmin" of the user record
//     "page_size": 16,             catalogue page size
//     "agents": [ENTRY, ...],      the agent catalogue, served page by page
//     "mcp_services": [ENTRY, ...],
//     "models": [CONFIG, ...],     the model store, each a PUT /api/llm body ("id" optional)
//     "chat": [REPLY, ...],        replies to POST /api/chat, one per request
//     "mcp_continuations": [REPLY, ...],   replies to chat requests with an empty
//                                  "question" (MCP answers), taken before "chat"
//     "replies": {"/api/stop": [REPLY, ...], "/any/path": [REPLY, ...]},
//     "defaults": {"/api/app": REPLY}      answers once a path's list is used up
//   }
//
// An ENTRY is the object served as it is (invalid ones included), or a text: a valid,
// published agent or a ready, inactive service whose id and name are that text.
//
// Without replies the built-in framework answers: a chat gets "Hello", " from", " fake" as
// text events and [DONE]; catalogues, user, login and models come from the state above.
//
// A REPLY has exactly one of these keys, which sets its kind:
//
//   "events": [ITEM, ...]            a chat stream (status 200, text/event-stream)
//   "result": ANY                    {"code": 200, "message": "success", "result": ANY}
//   "failure": "message"             {"code": S, "message": ..., "result": null} with status
//                                    S = "status" (default 500)
//   "json": ANY                      that JSON as the body
//   "body": "text"                   that text as the body ("content_type" default text/plain)
//   "hang_up": true                  close the connection without answering
//
// and any of these settings:
//
//   "status": 200, "content_type": "...", "headers": {"Name": "value"},
//   "response_delay_ms": 0           pause before the response starts
//   streams only:
//   "conversation_id": "c1"          the id every event carries; null: none. Default: the
//                                    request's "conversationId", or a new "fake-conv-N"
//   "pace_ms": 0                     pause before every sent item after the first
//
// An ITEM is an object with one key:
//
//   {"text": "Hi"}                   text.add event
//   {"answer": ["Hi", " there"]}     one text.add event per piece
//   {"event": ANY}                   that JSON as one event ("data: ..."); objects get the
//                                    conversation id unless they carry one
//   {"mcp_step": {"name": "ls", "id": "s1", "metadata": {...}}}
//                                    step.init, step.input, step.output (with metadata)
//   {"mcp_step_after_answer": {"name": "ls", "id": "s1", "metadata": {...}}}
//                                    step.input, step.output
//   {"step": {"type": "step.cancel", "name": "ls", "id": "s1", "step_status": "...",
//             "executor_status": "...", "content": {...}, "metadata": {...}}}
//   {"waiting_for_start": {"name": "rm", "id": "s2", "risk": "high", "reason": "..."}}
//   {"waiting_for_param": {"name": "cp", "id": "s3", "message": "...",
//                          "params": {"dest": null}}}
//   {"final_stats": {"inputTokens": 1200, "outputTokens": 350, "timeCost": 2.5}}
//                                    executor.stop of the step FINAL
//   {"done": true}, {"error": true}, {"sensitive": true}, {"heartbeat": true}
//                                    data: [DONE] / [ERROR] / [SENSITIVE] /
//                                    {"event": "heartbeat"}
//   {"data": "raw payload"}          "data: raw payload" and a blank line
//   {"verbatim": "bytes"}            sent exactly as given
//   {"pause_ms": 50}                 silence
//   {"stall": true}                  nothing more until the client hangs up
//   {"until_stop": true}             nothing until a POST /api/stop succeeds, then go on
//   {"drop": true}                   close the connection mid-body
//
// Example: a confirmation, then the continuation after the user's answer.
//   {"agents": ["writer"],
//    "chat": [{"events": [{"waiting_for_start": {"name": "rm", "id": "s1"}},
//                         {"done": true}]}],
//    "mcp_continuations": [{"events": [{"mcp_step_after_answer": {"name": "rm", "id": "s1"}},
//                                      {"text": "Removed."}, {"done": true}]}]}

#include "fakes/fake_program.hpp"
#include "fakes/fake_tessal_scenario.hpp"

int main(int argc, char** argv) {
    using namespace zelto::fakes;
    return run_fake_server_program(argc, argv, [](const nlohmann::json& scenario, int port) {
        auto server = std::make_unique<FakeTessalServer>(port);
        apply_tessal_scenario(*server, scenario);
        return program_server(std::move(server), &tessal_request_to_json);
    });
}
