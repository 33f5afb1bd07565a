#pragma once

#include "backend/api_error.hpp"
#include "backend/models.hpp"
#include "runtime/http_client.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace zelto::backend {

namespace asio = boost::asio;

struct OpenAIApiOptions {
    std::chrono::milliseconds connect_timeout{10000};
    // Silence allowed between bytes of an answer; nullopt waits as long as the model thinks.
    std::optional<std::chrono::milliseconds> read_timeout;
    // Limit for a whole request, where the caller wants one.
    std::optional<std::chrono::milliseconds> request_timeout;
    bool verify_tls = true;
    // Off: a 3xx answer is an error naming its status and location.
    bool follow_redirects = true;
    // The name of the key's setting, for the error when the key cannot be sent.
    std::string key_setting = "openai.api_key";
};

// The parts of the OpenAI HTTP API this program uses, on the runtime's HTTP client.
//
// Paths are appended to the base address ("http://host/v1" + "/chat/completions").
// Transport failures raise runtime::HttpError; an error status raises ApiStatusError with
// the server's message (OpenAI's {"error": {"message": ...}} unwrapped, an HTML page reduced
// to its title), and so does a redirect that is not followed; a body that is not the JSON
// asked for raises std::runtime_error. Bodies are dumped with invalid UTF-8 replaced, so
// untrusted text in a prompt can never make a request fail to build. The key is used
// without surrounding white space; one that still holds a line break raises ApiStatusError
// 400 naming its setting, and nothing is sent.
class OpenAIApi {
public:
    using DataSink = std::function<asio::awaitable<void>(std::string_view)>;

    OpenAIApi(asio::any_io_executor executor, std::string base_url, std::string api_key,
              OpenAIApiOptions options = {});

    std::string url(std::string_view path) const;

    asio::awaitable<Json> post_json(std::string_view path, const Json& body);
    asio::awaitable<Json> get_json(std::string_view path);

    // POSTs `body` and passes each server-sent "data:" payload to `on_data` until
    // "[DONE]" or the end of the body: some servers never send "[DONE]", and a body that
    // ended cleanly is the whole answer. Only a transfer cut short raises (HttpError), after
    // every payload that arrived before it was passed on. `on_open` runs once the answer
    // has started. An HTML page in place of the stream (a proxy's) raises.
    asio::awaitable<void> stream_events(std::string_view path, const Json& body, DataSink on_data,
                                        std::function<void()> on_open = {});

    // Drops pooled connections; later requests open new ones.
    void close();

private:
    runtime::HttpRequest make_request(std::string method, std::string_view path, const Json* body,
                                      std::string_view accept = "application/json") const;
    // Raises for an answer that is not a success: an error status or a redirect.
    void check_status(long status, const runtime::Headers& headers, std::string_view body) const;
    runtime::HttpClient& client();

    asio::any_io_executor executor_;
    std::string base_url_;
    std::string api_key_;
    OpenAIApiOptions options_;
    std::optional<runtime::HttpClient> client_;
};

// Dumps JSON built from untrusted text: invalid UTF-8 becomes U+FFFD instead of throwing.
std::string dump_untrusted(const Json& value);

// The server's message in an error body: OpenAI's {"error": {"message"}}, a plain
// {"message"} or {"detail"}, else the body itself (shortened).
std::string error_message_of(int status, std::string_view body);

} // namespace zelto::backend
