/*
 * Builds and sends the HTTP requests to the framework. The constructor strips trailing slashes
 * from the base URL, and url resolves each endpoint against it. make_request layers the client's
 * default headers, then Host and the current token, then the caller's headers; a later header
 * replaces an earlier one of the same name, ignoring case. get_client creates the shared client
 * lazily, and creates it again after close. send and open each keep their own reference to the
 * client for the whole request, so a close or a rebuild in the meantime does not destroy a client
 * that is still in use.
 */
#include "backend/tessal/services/http.hpp"

#include "log/manager.hpp"
#include "platform/text.hpp"

#include <algorithm>
#include <boost/url/encode.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <boost/url/url.hpp>
#include <cctype>
#include <stdexcept>

namespace zelto::backend::tessal::services {

using namespace std::chrono_literals;

namespace {} // namespace

// Percent-encodes every byte outside the unreserved set (letters, digits and "-._~"), so "a b/c"
// becomes "a%20b%2Fc". The result fits a single path segment or query value.
std::string encode_component(std::string_view text) {
    return boost::urls::encode(text, boost::urls::unreserved_chars);
}

// Only the first header whose name matches, ignoring case, is replaced, and it keeps its own
// spelling and position. A header named "accept" set with "Accept" stays "accept".
void set_header(runtime::Headers& headers, std::string name, std::string value) {
    auto it = std::find_if(headers.begin(), headers.end(), [&](const auto& header) {
        return platform::iequals(header.first, name);
    });
    if (it != headers.end())
        it->second = std::move(value);
    else
        headers.emplace_back(std::move(name), std::move(value));
}

TessalHttpManager::TessalHttpManager(asio::any_io_executor executor, std::string base_url_,
                                     std::string auth_token_)
    : base_url(std::move(base_url_))
    , auth_token(std::move(auth_token_))
    , executor_(std::move(executor)) {
    while (!base_url.empty() && base_url.back() == '/')
        base_url.pop_back();
}

// Host and port as written in the base URL, for example "h:8080". The result is empty when the
// base URL is not an absolute URI.
std::string TessalHttpManager::get_host_header() const {
    auto parsed = boost::urls::parse_uri(base_url);
    if (!parsed) return {};
    return std::string(parsed->encoded_host_and_port());
}

// Uses RFC 3986 reference resolution: an absolute endpoint replaces the base entirely, and a path
// starting with "/" replaces the base path. A parse or resolution failure throws invalid_argument
// naming both parts.
std::string TessalHttpManager::url(std::string_view endpoint) const {
    auto base = boost::urls::parse_uri(base_url);
    auto reference = boost::urls::parse_uri_reference(endpoint);
    if (!base || !reference)
        throw std::invalid_argument("invalid framework URL: " + base_url + std::string(endpoint));
    boost::urls::url resolved(*base);
    if (auto result = resolved.resolve(*reference); !result)
        throw std::invalid_argument("invalid framework URL: " + base_url + std::string(endpoint));
    return std::string(resolved.buffer());
}

runtime::HttpClient& TessalHttpManager::get_client() {
    // default_headers_ is rebuilt together with the client, so the Authorization it holds is the
    // token as it was when the client was created. build_headers adds the current token later,
    // which takes precedence.
    if (!client || closed_) {
        default_headers_ = {{"Accept", "text/event-stream"},
                            {"Accept-Encoding", "gzip, deflate, br"},
                            {"Connection", "keep-alive"},
                            {"Content-Type", "application/json; charset=UTF-8"}};
        if (!auth_token.empty())
            default_headers_.emplace_back("Authorization", "Bearer " + auth_token);
        runtime::HttpClientOptions options;
        options.connect_timeout = 30s;
        options.write_timeout = 30s;
        options.pool_timeout = 30s;
        options.read_timeout = std::nullopt; // a chat stream may stay silent for any time
        options.verify_tls = true;           // always, whatever the OpenAI-side switches say
        client = std::make_shared<runtime::HttpClient>(executor_, options);
        closed_ = false;
    }
    return *client;
}

// Host comes first, then Authorization from the current token, then each extra header. An extra
// header may replace either of the first two.
runtime::Headers TessalHttpManager::build_headers(const runtime::Headers& extra) const {
    runtime::Headers headers{{"Host", get_host_header()}};
    if (!auth_token.empty()) set_header(headers, "Authorization", "Bearer " + auth_token);
    for (const auto& [name, value] : extra)
        set_header(headers, name, value);
    return headers;
}

// Only the manager's reference is dropped; requests still running hold their own copy of the
// client. A second call does nothing and logs nothing.
asio::awaitable<void> TessalHttpManager::close() {
    if (client && !closed_) {
        client.reset();
        closed_ = true;
        log::get_logger("backend.tessal.services.http")->info("HTTP 客户端已关闭");
    }
    co_return;
}

runtime::HttpRequest TessalHttpManager::make_request(std::string method, std::string_view endpoint,
                                                     std::optional<std::string> body,
                                                     const runtime::Headers& extra) {
    runtime::HttpRequest request;
    request.method = std::move(method);
    // The URL is resolved first, so an invalid endpoint throws before any client is built.
    request.url = url(endpoint);
    // This must run before default_headers_ is copied, because get_client fills those headers on
    // first use and after a close.
    get_client();
    request.headers = default_headers_;
    for (auto& [name, value] : build_headers(extra))
        set_header(request.headers, name, value);
    if (body) request.body = std::move(*body);
    return request;
}

asio::awaitable<runtime::HttpResponse> TessalHttpManager::send(std::string method,
                                                               std::string_view endpoint,
                                                               std::optional<std::string> body,
                                                               const runtime::Headers& extra) {
    auto request = make_request(std::move(method), endpoint, std::move(body), extra);
    auto pooled = client; // the request keeps its client, even across a token change
    co_return co_await pooled->request(std::move(request));
}

// The returned TessalStream owns a reference to the client, so the connection outlives a later
// close or client rebuild for as long as the stream is read.
asio::awaitable<TessalStream> TessalHttpManager::open(std::string method, std::string_view endpoint,
                                                      std::optional<std::string> body,
                                                      const runtime::Headers& extra) {
    auto request = make_request(std::move(method), endpoint, std::move(body), extra);
    auto pooled = client;
    auto stream = co_await pooled->open(std::move(request));
    co_return TessalStream{std::move(pooled), std::move(stream)};
}

} // namespace zelto::backend::tessal::services
