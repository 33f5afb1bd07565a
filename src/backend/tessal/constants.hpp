#pragma once

// What this program relies on from the Kelvane framework server, an outside component:
//
// - One HTTP API under a base address (default "http://127.0.0.1:8002"), JSON bodies,
//   authentication by "Authorization: Bearer <token>". Status 200 is the only success;
//   401 or 403 on "/api/user" means the token is refused. Envelopes carry "code" 200 and a
//   "result" member on success.
// - POST "/api/chat" answers with a server-sent event stream of "data: " lines, one JSON
//   event per line, ended by the special payloads [DONE], [ERROR] and [SENSITIVE]. A request
//   without "conversationId" opens a new conversation whose id arrives in the events; a
//   later request with that id continues it.
// - An MCP step that waits for a confirmation or parameters resumes when a chat request for
//   the same conversation carries the answer in "app"."params".
// - POST "/api/stop" stops the signed-in user's current run.
// - The agent and MCP-service catalogues, paged ("/api/app", "/api/mcp", "/api/mcp/{id}");
//   the user record, its preference update and the login by "X-Remote-User" that returns a
//   new token ("/api/user", "/api/auth/login"); the model endpoints ("/api/llm*"), with
//   administrator rights given by the user record's "isAdmin".
// - Installation: the installer package "zelto-assistant-installer" with its scripts under
//   "/usr/lib/zelto-assistant/scripts", judged by their exit status; the systemd unit
//   "kelvane"; "/etc/kelvane/config.toml" for "deploy"."data_dir" (default
//   "/var/lib/kelvane"); the MCP centre "/usr/lib/kelvane/mcp_center" with its MCP
//   descriptions, application list, start script and unit files. Agents and MCP services
//   written as files into the data directory are loaded when the unit starts.

namespace zelto::backend::tessal {

inline constexpr int HTTP_OK = 200;           // the only success of every framework call
inline constexpr int HTTP_UNAUTHORIZED = 401; // the token was refused: sign in again
inline constexpr int HTTP_FORBIDDEN = 403;
inline constexpr int ITEMS_PER_PAGE = 16; // a catalogue page with fewer items is the last
inline constexpr int MAX_PAGES = 100;     // highest catalogue page ever requested

} // namespace zelto::backend::tessal
