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
};

// The parts of the OpenAI HTTP API this program uses, on the runtime's HTTP client.
//
// Paths are appended to the base address ("http://host/v1" + "/chat/completions").
// Transport failures raise runtime::HttpError; an error status raises ApiStatusError with
// the server's message (OpenAI's {"error": {"message": ...}} unwrapped); a body that is
// not the JSON asked for raises std::runtime_error. Bodies are dumped with invalid UTF-8
// replaced, so untrusted text in a prompt can never make a request fail to build.
class OpenAIApi {
public:
    using DataSink = std::function<asio::awaitable<void>(std::string_view)>;

    OpenAIApi(asio::any_io_executor executor, std::string base_url, std::string api_key,
              OpenAIApiOptions options = {});

    std::string url(std::string_view path) const;

    asio::awaitable<Json> post_json(std::string_view path, const Json& body);
    asio::awaitable<Json> get_json(std::string_view path);

    // POSTs `body` and passes each server-sent "data:" payload to `on_data` until
    // "[DONE]". `on_open` runs once the answer has started. A stream that ends without
    // "[DONE]" was cut short: that is an error, not a shorter answer.
    asio::awaitable<void> stream_events(std::string_view path, const Json& body, DataSink on_data,
                                        std::function<void()> on_open = {});

    // Drops pooled connections; later requests open new ones.
    void close();

private:
    runtime::HttpRequest make_request(std::string method, std::string_view path, const Json* body,
                                      std::string_view accept = "application/json") const;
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
