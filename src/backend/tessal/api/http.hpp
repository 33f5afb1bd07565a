#pragma once

#include "runtime/http_client.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelto::backend::tessal::api {

namespace asio = boost::asio;

// An open answer stream together with the client that carries it: a token change may
// drop the manager's client while a chat stream is still being read.
struct TessalStream {
    std::shared_ptr<runtime::HttpClient> client;
    std::unique_ptr<runtime::HttpStream> stream;
};

// Where a request goes: a path written in the code ("/api/llm/config", a query allowed),
// then text from outside (ids the server sent, names), each as exactly one path segment or
// one query value, so that it can never change which endpoint the request reaches.
struct Endpoint {
    Endpoint(const char* path_)
        : path(path_) {}

    // One more path segment.
    Endpoint& segment(std::string text) {
        segments.push_back(std::move(text));
        return *this;
    }
    // One more query parameter.
    Endpoint& param(std::string name, std::string value) {
        query.emplace_back(std::move(name), std::move(value));
        return *this;
    }

    std::string path;
    std::vector<std::string> segments;
    std::vector<std::pair<std::string, std::string>> query;
};

// Every request to the framework server goes through one manager: it holds the server's
// address and the bearer token, owns the pooled HTTP client shared by the services of
// one chat client, and builds the headers of each request.
//
// Changing the token: assign `auth_token`, then reset `client` (without closing it), so
// that the next request builds a client whose default headers carry the new token. The
// token is sent without surrounding white space; one that still holds a line break or NUL
// fails the request with TessalAPIError 400 naming its setting, and nothing is sent.
//
// Redirects are not followed: a status other than 200 is an error, and a redirect's error
// names its status and location (error_text).
class TessalHttpManager {
public:
    TessalHttpManager(asio::any_io_executor executor, std::string base_url,
                      std::string auth_token = "");

    std::string base_url; // without trailing "/"
    std::string auth_token;
    std::shared_ptr<runtime::HttpClient> client; // null until first use or after a reset

    // The address's host, with ":port" when it has one, as written.
    std::string get_host_header() const;
    // The pooled client, created when absent or closed.
    runtime::HttpClient& get_client();
    bool has_open_client() const { return client != nullptr && !closed_; }
    // "Host", "Authorization" (with a token), then `extra`; a later name replaces an earlier.
    runtime::Headers build_headers(const runtime::Headers& extra = {}) const;
    // The endpoint's address: the scheme, host and port of `base_url` (its path is replaced),
    // the endpoint's path, its segments each percent-encoded as one segment (".." and "."
    // included), its query values encoded. Nothing is decoded again or normalised.
    std::string url(const Endpoint& endpoint) const;
    asio::awaitable<void> close();

    // A request with the client's default headers overridden by build_headers(extra).
    asio::awaitable<runtime::HttpResponse> send(std::string method, Endpoint endpoint,
                                                std::optional<std::string> body = std::nullopt,
                                                const runtime::Headers& extra = {});
    asio::awaitable<TessalStream> open(std::string method, Endpoint endpoint,
                                       std::optional<std::string> body = std::nullopt,
                                       const runtime::Headers& extra = {});

private:
    runtime::HttpRequest make_request(std::string method, const Endpoint& endpoint,
                                      std::optional<std::string> body,
                                      const runtime::Headers& extra);

    asio::any_io_executor executor_;
    runtime::Headers default_headers_; // of the current client, fixed when it was built
    bool closed_ = false;
};

// Percent-encodes text from outside (ids the server sent, names) for one path segment
// or one query value, so that it can never change which endpoint a request reaches.
std::string encode_component(std::string_view text);

// The message of a framework answer with a status other than 200: a redirect names its
// status and location; any other body is decoded, an HTML page reduced to its title.
std::string error_text(const runtime::HttpResponse& response);
std::string error_text(long status, const runtime::Headers& headers, std::string_view body);

// Replaces or appends `name: value` in `headers`; names compare without case.
void set_header(runtime::Headers& headers, std::string name, std::string value);

} // namespace zelto::backend::tessal::api
