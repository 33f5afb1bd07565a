/*
 * Wraps the runtime HTTP client for OpenAI-style endpoints: builds requests from a trimmed key and
 * a base address without trailing slashes. It turns error statuses and redirects into
 * ApiStatusError and parses JSON bodies. The HTTP client is created lazily on first use and
 * dropped by close. stream_events checks the status and content type before reading the body line
 * by line. It hands each "data:" payload on until "[DONE]" or the end of the body.
 */
#include "backend/openai_api.hpp"

#include "backend/error_body.hpp"
#include "backend/server_json.hpp"
#include "platform/text.hpp"
#include "platform/utf8.hpp"

namespace zelto::backend {

namespace {

// A discarded value means the body did not parse.
Json parse_body(std::string_view body, std::string_view url) {
    Json parsed = parse_server_json(body);
    if (parsed.is_discarded())
        throw std::runtime_error("invalid JSON in the response of " + std::string(url));
    return parsed;
}

// The payload of a server-sent event line "data: ...", or nothing for other lines.
std::optional<std::string_view> data_payload(std::string_view line) {
    // "data:x" and "data: x" both give "x"; only one leading space is removed, so "data:  x" gives
    // " x".
    if (!line.starts_with("data:")) return std::nullopt;
    line.remove_prefix(5);
    if (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    return line;
}

} // namespace

std::string dump_untrusted(const Json& value) {
    // Compact output with non-ASCII kept as UTF-8.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Tried in order: error.message, a string error, top-level message, detail, then the shortened
// body, else "status N". Example: {"error":{"code":1}} falls through to the message and detail
// keys.
std::string error_message_of(int status, std::string_view body) {
    Json parsed = parse_server_json(body);
    if (parsed.is_object()) {
        auto error = parsed.find("error");
        if (error != parsed.end()) {
            if (error->is_object() && error->contains("message") && (*error)["message"].is_string())
                return (*error)["message"].get<std::string>();
            if (error->is_string()) return error->get<std::string>();
        }
        for (const char* key : {"message", "detail"})
            if (auto it = parsed.find(key); it != parsed.end() && it->is_string())
                return it->get<std::string>();
    }
    std::string text = error_body_text(status, body);
    if (text.empty()) return "status " + std::to_string(status);
    return text;
}

OpenAIApi::OpenAIApi(asio::any_io_executor executor, std::string base_url, std::string api_key,
                     OpenAIApiOptions options)
    : executor_(std::move(executor))
    , base_url_(platform::without_trailing_slashes(std::move(base_url)))
    , api_key_(platform::trim(api_key))
    , options_(options) {}

std::string OpenAIApi::url(std::string_view path) const {
    return base_url_ + std::string(path);
}

runtime::HttpClient& OpenAIApi::client() {
    // Built on first use from the stored options; after close the next request builds a new one.
    if (!client_) {
        runtime::HttpClientOptions http;
        http.connect_timeout = options_.connect_timeout;
        http.read_timeout = options_.read_timeout;
        http.verify_tls = options_.verify_tls;
        http.follow_redirects = options_.follow_redirects;
        client_.emplace(executor_, http);
    }
    return *client_;
}

void OpenAIApi::close() {
    client_.reset();
}

runtime::HttpRequest OpenAIApi::make_request(std::string method, std::string_view path,
                                             const Json* body, std::string_view accept) const {
    // Checked before anything is built, so an unsendable key stops the request before it leaves.
    if (!is_sendable_header_value(api_key_))
        throw ApiStatusError(400, unsendable_setting_message(options_.key_setting));
    runtime::HttpRequest request;
    request.method = std::move(method);
    request.url = url(path);
    request.timeout = options_.request_timeout;
    if (body != nullptr) {
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = dump_untrusted(*body);
    }
    request.headers.emplace_back("Accept", std::string(accept));
    // An empty key sends no Authorization header at all.
    if (!api_key_.empty()) request.headers.emplace_back("Authorization", "Bearer " + api_key_);
    return request;
}

void OpenAIApi::check_status(long status, const runtime::Headers& headers,
                             std::string_view body) const {
    // A redirect raises only when redirects are not followed; any status from 400 up raises with
    // the server's message.
    if (auto redirect = redirect_message(status, headers); redirect && !options_.follow_redirects)
        throw ApiStatusError(static_cast<int>(status), *redirect);
    if (status >= 400)
        throw ApiStatusError(static_cast<int>(status),
                             error_message_of(static_cast<int>(status), body));
}

asio::awaitable<Json> OpenAIApi::post_json(std::string_view path, const Json& body) {
    auto response = co_await client().request(make_request("POST", path, &body));
    check_status(response.status, response.headers, response.body);
    co_return parse_body(response.body, url(path));
}

asio::awaitable<Json> OpenAIApi::get_json(std::string_view path) {
    auto response = co_await client().request(make_request("GET", path, nullptr));
    check_status(response.status, response.headers, response.body);
    co_return parse_body(response.body, url(path));
}

asio::awaitable<void> OpenAIApi::stream_events(std::string_view path, const Json& body,
                                               DataSink on_data, std::function<void()> on_open) {
    auto stream = co_await client().open(make_request("POST", path, &body, "text/event-stream"));
    const long status = stream->status();
    if (status >= 300) {
        // Only an error status has its body read, for the message; a 3xx answer is judged on its
        // headers alone.
        const std::string text = status >= 400 ? co_await stream->read_all() : std::string();
        check_status(status, stream->headers(), text);
    }
    if (const std::string* type = runtime::find_header(stream->headers(), "Content-Type");
        type && platform::to_lower(*type).starts_with("text/html")) {
        std::string page = co_await stream->read_all();
        throw std::runtime_error("the server answered with an HTML page, not an event stream: " +
                                 error_body_text(status, page));
    }
    if (on_open) on_open();
    // Non-data lines such as blank separators, comments or "event:" are skipped; the end of the
    // body without "[DONE]" returns normally.
    while (auto line = co_await stream->next_line()) {
        auto payload = data_payload(*line);
        if (!payload) continue;
        if (*payload == "[DONE]") co_return;
        co_await on_data(*payload);
    }
}

} // namespace zelto::backend
