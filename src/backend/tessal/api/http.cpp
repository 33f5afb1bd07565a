/*
 * Builds every request to the framework server: URLs from an Endpoint, headers from the token and
 * extras, and a pooled client created on demand. send and open both go through make_request, which
 * resolves the URL, checks the header values, makes sure a client exists, and then lays its own
 * headers over the client's default headers. Each call copies the client pointer before awaiting,
 * so a request or stream keeps its client alive if the manager resets or closes it meanwhile.
 */
#include "backend/tessal/api/http.hpp"

#include "backend/error_body.hpp"
#include "backend/tessal/exceptions.hpp"
#include "log/manager.hpp"
#include "platform/text.hpp"

#include <algorithm>
#include <boost/url/encode.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <boost/url/url.hpp>
#include <cctype>
#include <stdexcept>

namespace zelto::backend::tessal::api {

using namespace std::chrono_literals;

namespace {

// The setting a header's value comes from, for the error when it cannot be sent.
std::string setting_of(std::string_view header) {
    // Authorization is named after the setting it comes from; any other header is named as itself.
    if (platform::iequals(header, "Authorization")) return "zelto.api_key";
    return std::string(header);
}

} // namespace

std::string encode_component(std::string_view text) {
    // Dots alone are unreserved, but as a whole segment they would move up the path.
    if (text == "." || text == "..") return text.size() == 1 ? "%2E" : "%2E%2E";
    // Every character outside the unreserved set is percent-encoded, so "a/b" becomes "a%2Fb" and
    // stays one segment.
    return boost::urls::encode(text, boost::urls::unreserved_chars);
}

std::string error_text(long status, const runtime::Headers& headers, std::string_view body) {
    // Redirects are checked before the body because the client does not follow them; their body
    // would say little.
    if (auto redirect = redirect_message(status, headers)) return *redirect;
    return error_body_text(status, body);
}

std::string error_text(const runtime::HttpResponse& response) {
    return error_text(response.status, response.headers, response.body);
}

void set_header(runtime::Headers& headers, std::string name, std::string value) {
    // Only the first match is replaced, and it keeps its original name. For example, {"host","x"}
    // with set_header("Host","y") becomes {"host","y"}.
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
    , auth_token(platform::trim(auth_token_))
    , executor_(std::move(executor)) {
    while (!base_url.empty() && base_url.back() == '/')
        base_url.pop_back();
}

std::string TessalHttpManager::get_host_header() const {
    auto parsed = boost::urls::parse_uri(base_url);
    if (!parsed) return {};
    return std::string(parsed->encoded_host_and_port());
}

std::string TessalHttpManager::url(const Endpoint& endpoint) const {
    auto base = boost::urls::parse_uri(base_url);
    auto fixed = boost::urls::parse_relative_ref(endpoint.path);
    // Both the base URL and the endpoint path are checked; an endpoint path must start with "/".
    if (!base || !fixed || !fixed->is_path_absolute())
        throw std::invalid_argument("invalid framework URL: " + base_url + endpoint.path);
    boost::urls::url address(*base);
    address.remove_fragment();
    address.set_encoded_path(fixed->encoded_path());
    // Segments and values go in encoded: Boost.URL keeps them as they are, where resolving
    // would decode "%2F" and remove "..".
    for (const std::string& segment : endpoint.segments)
        address.encoded_segments().push_back(encode_component(segment));
    // Any query in the base URL is dropped; only the endpoint's own query and params remain.
    if (fixed->has_query())
        address.set_encoded_query(fixed->encoded_query());
    else
        address.remove_query();
    for (const auto& [name, value] : endpoint.query)
        address.encoded_params().append(
            boost::urls::param_pct_view(encode_component(name), encode_component(value)));
    return std::string(address.buffer());
}

runtime::HttpClient& TessalHttpManager::get_client() {
    // default_headers_ are rebuilt only together with a new client, so they keep the token current
    // at that moment.
    if (!client || closed_) {
        default_headers_ = {{"Accept", "text/event-stream"},
                            {"Accept-Encoding", "gzip, deflate, br"},
                            {"Connection", "keep-alive"},
                            {"Content-Type", "application/json; charset=UTF-8"}};
        if (std::string_view token = platform::trim(auth_token); !token.empty())
            default_headers_.emplace_back("Authorization", "Bearer " + std::string(token));
        runtime::HttpClientOptions options;
        options.connect_timeout = 30s;
        options.write_timeout = 30s;
        options.pool_timeout = 30s;
        options.read_timeout = std::nullopt; // a chat stream may stay silent for any time
        options.verify_tls = true;           // always, whatever the OpenAI-side switches say
        // A redirect (to a login page, say) is an error, and the token goes nowhere else.
        options.follow_redirects = false;
        client = std::make_shared<runtime::HttpClient>(executor_, options);
        closed_ = false;
    }
    return *client;
}

runtime::Headers TessalHttpManager::build_headers(const runtime::Headers& extra) const {
    // Host comes first. The current token is added again here, and it overrides whatever token
    // default_headers_ captured.
    runtime::Headers headers{{"Host", get_host_header()}};
    if (std::string_view token = platform::trim(auth_token); !token.empty())
        set_header(headers, "Authorization", "Bearer " + std::string(token));
    for (const auto& [name, value] : extra)
        set_header(headers, name, value);
    return headers;
}

asio::awaitable<void> TessalHttpManager::close() {
    // Only the pointer is dropped. Requests and streams that copied it keep that client alive
    // until they finish.
    if (client && !closed_) {
        client.reset();
        closed_ = true;
        log::get_logger("backend.tessal.services.http")->info("HTTP 客户端已关闭");
    }
    co_return;
}

runtime::HttpRequest TessalHttpManager::make_request(std::string method, const Endpoint& endpoint,
                                                     std::optional<std::string> body,
                                                     const runtime::Headers& extra) {
    runtime::HttpRequest request;
    request.method = std::move(method);
    request.url = url(endpoint);
    runtime::Headers own = build_headers(extra);
    // Every value is checked before get_client, so a token with a line break throws 400 without
    // creating a client or sending anything.
    for (const auto& [name, value] : own)
        if (!is_sendable_header_value(value))
            throw TessalAPIError(400, unsendable_setting_message(setting_of(name)));
    // Called before default_headers_ is copied, because building a client rebuilds them.
    get_client();
    request.headers = default_headers_;
    for (auto& [name, value] : own)
        set_header(request.headers, name, value);
    if (body) request.body = std::move(*body);
    return request;
}

asio::awaitable<runtime::HttpResponse> TessalHttpManager::send(std::string method,
                                                               Endpoint endpoint,
                                                               std::optional<std::string> body,
                                                               const runtime::Headers& extra) {
    auto request = make_request(std::move(method), endpoint, std::move(body), extra);
    auto pooled = client; // the request keeps its client, even across a token change
    co_return co_await pooled->request(std::move(request));
}

asio::awaitable<TessalStream> TessalHttpManager::open(std::string method, Endpoint endpoint,
                                                      std::optional<std::string> body,
                                                      const runtime::Headers& extra) {
    auto request = make_request(std::move(method), endpoint, std::move(body), extra);
    // The stream holds this pointer through TessalStream, so the client outlives a reset made
    // while the answer is still being read.
    auto pooled = client;
    auto stream = co_await pooled->open(std::move(request));
    co_return TessalStream{std::move(pooled), std::move(stream)};
}

} // namespace zelto::backend::tessal::api
