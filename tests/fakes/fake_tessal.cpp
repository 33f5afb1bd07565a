/*
 * Implements FakeTessalServer, an HTTP fake that records each request, chooses a reply and sends
 * it as a plain body or as a chunked chat stream. The transport calls Impl::handle for every
 * request. record logs the request into the shared Recording and, under the same lock, keeps MCP
 * answer params. choose applies token and login refusals, then queued MCP continuations, path
 * scripts or responders, and finally the built-in chat or the framework's answer. deliver applies
 * delays and hang-ups and starts streams. The recording's mutex guards all Impl state, and every
 * public setter locks it before forwarding.
 */
#include "fakes/fake_tessal.hpp"

#include "fakes/fake_openai_transport.hpp"
#include "fakes/fake_path_scripts.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <stdexcept>

namespace zelto::fakes {

namespace {

using detail::Transport;
using detail::WaitResult;
using nlohmann::json;

// How often a stream waiting for a stop request looks for one.
constexpr std::chrono::milliseconds STOP_POLL{10};

// The query of a request target, decoded, in the order sent (httplib's own map is sorted).
std::vector<std::pair<std::string, std::string>> query_of(const std::string& target) {
    // Decoded pairs in the order they appear. For "/p?a=1&&b", the result is ("a","1") then
    // ("b",""), because the empty pair between the ampersands is skipped.
    std::vector<std::pair<std::string, std::string>> query;
    const auto mark = target.find('?');
    if (mark == std::string::npos) return query;
    std::size_t at = mark + 1;
    // The loop uses <= so that a trailing '&' yields one empty pair, which is skipped, and the
    // loop then ends once `at` passes the size.
    while (at <= target.size()) {
        auto end = target.find('&', at);
        if (end == std::string::npos) end = target.size();
        const std::string pair = target.substr(at, end - at);
        if (!pair.empty()) {
            const auto equals = pair.find('=');
            const std::string name = pair.substr(0, equals);
            const std::string value = equals == std::string::npos ? "" : pair.substr(equals + 1);
            query.emplace_back(httplib::detail::decode_url(name, true),
                               httplib::detail::decode_url(value, true));
        }
        at = end + 1;
    }
    return query;
}

bool is_chat(const TessalRequest& request) {
    return request.path == TESSAL_CHAT_PATH && request.method == "POST";
}

// A chat request with an empty question answers a waiting MCP step.
bool is_mcp_answer(const TessalRequest& request) {
    // Only a POST to the chat path with a JSON object body qualifies. A question that is not a
    // string never equals "".
    if (!is_chat(request) || !request.json || !request.json->is_object()) return false;
    const auto question = request.json->find("question");
    return question != request.json->end() && *question == "";
}

// Gives "" when the body is not an object or the key is missing or not a string, so callers cannot
// tell these cases from an empty value.
std::string string_member(const TessalRequest& request, const char* key) {
    if (!request.json || !request.json->is_object()) return {};
    const auto it = request.json->find(key);
    return it != request.json->end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The reply used for chat when nothing is scripted: 400 for a missing or non-string question, a
// short text for an MCP answer, and otherwise a three-piece answer.
TessalReply built_in_chat(const TessalRequest& request) {
    if (!request.json || !request.json->is_object() || !request.json->contains("question") ||
        !(*request.json)["question"].is_string()) {
        return tessal::failure(400, "\"question\" must be a string");
    }
    if (is_mcp_answer(request)) return ChatScript().text("Done after your answer").done();
    return ChatScript().answer({"Hello", " from", " fake"}).done();
}

} // namespace

// Borrows the recording's mutex instead of owning one, so the public accessors and record() share
// a single lock.
struct FakeTessalServer::Impl {
    Impl(detail::Recording<TessalRequest>& recording_in, int port_wanted)
        : recording(recording_in)
        , mutex(recording.mutex)
        , transport(
              [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); }) {
        // The transport reports the port it actually bound, which differs from port_wanted when
        // port_wanted is 0.
        port = transport.start("127.0.0.1", port_wanted);
    }

    void handle(const httplib::Request& req, httplib::Response& res) {
        // Recording comes before choosing, so refused requests are logged too.
        const TessalRequest request = record(req);
        deliver(choose(request), request, res);
    }

    TessalRequest record(const httplib::Request& req) {
        TessalRequest request;
        detail::read_request(req, request);
        request.query = query_of(req.target);
        // Runs under the recording lock. The answer stored is app.params, or null when app is
        // missing, is not an object or has no params.
        recording.record(request, [&] {
            if (is_mcp_answer(request)) {
                const json& app = request.json->value("app", json::object());
                answers.push_back(app.is_object() ? app.value("params", json()) : json());
            }
        });
        return request;
    }

    // The order of checks matters. A token or login refusal wins even over a queued continuation,
    // and continuations are consumed only by MCP answers, ahead of any path script.
    TessalReply choose(const TessalRequest& request) {
        TessalResponder responder;
        {
            std::lock_guard lock(mutex);
            if (auto refused = framework.refuse_token(request)) return *refused;
            if (auto refused = framework.refuse_user_before_login(request)) return *refused;
            if (is_mcp_answer(request) && !continuations.empty()) {
                TessalReply reply = std::move(continuations.front());
                continuations.pop_front();
                return reply;
            }
            if (auto reply = scripts.take(request.path, responder)) return std::move(*reply);
            // take found neither a queued reply nor a responder for this path, so the built-in
            // behaviour answers.
            if (!responder) {
                if (is_chat(request)) return built_in_chat(request);
                return framework.answer(request);
            }
        }
        // Outside the lock: a responder may look at the server's records.
        return responder(request);
    }

    // A response delay that ends any way other than elapsing drops the connection. Only a client
    // close counts as a hang-up, and neither a scripted hang_up nor a server stop is counted.
    void deliver(TessalReply reply, const TessalRequest& request, httplib::Response& res) {
        if (reply.plain.response_delay.count() > 0) {
            const WaitResult waited = Transport::wait(reply.plain.response_delay);
            if (waited != WaitResult::Elapsed) {
                if (waited == WaitResult::PeerClosed) recording.count_hang_up();
                Transport::hang_up();
                return;
            }
        }
        if (reply.plain.hang_up) {
            Transport::hang_up();
            return;
        }
        // Counted before the response is written, so streams waiting in UntilStop are released by
        // this request alone.
        if (request.path == TESSAL_STOP_PATH && request.method == "POST" &&
            reply.plain.status == 200) {
            count_stop();
        }
        res.status = reply.plain.status;
        for (const auto& [name, value] : reply.plain.headers)
            res.set_header(name, value);
        if (!reply.script) {
            res.set_content(reply.plain.body, reply.plain.content_type);
            return;
        }
        // The shared writer lives as long as httplib keeps the content provider, and keeps its
        // position between calls.
        auto writer = std::make_shared<StreamWriter>(std::move(*reply.script),
                                                     open_conversation(request), *this);
        res.set_chunked_content_provider(
            reply.plain.content_type,
            [writer](std::size_t, httplib::DataSink& sink) { return writer->step(sink); });
    }

    // The conversation id a stream for `request` carries: the request's own, or a new one.
    std::string open_conversation(const TessalRequest& request) {
        // A conversation id from the request is reused and not added to the list. New ids follow
        // the list size, so the first is "fake-conv-1" and the next "fake-conv-2".
        std::string id = string_member(request, "conversationId");
        if (!id.empty()) return id;
        std::lock_guard lock(mutex);
        id = "fake-conv-" + std::to_string(conversations.size() + 1);
        conversations.push_back(id);
        return id;
    }

    void count_stop() {
        std::lock_guard lock(mutex);
        ++stops;
    }

    std::size_t stops_so_far() const {
        std::lock_guard lock(mutex);
        return stops;
    }

    // Writes one chat stream, one sent item per call of httplib's content provider.
    // Returning false makes httplib close the connection without ending the chunked body.
    class StreamWriter {
    public:
        // The stop count is taken when the stream is built, so only stop requests that arrive
        // later release an UntilStop item.
        StreamWriter(ChatScript script, const std::string& conversation, Impl& impl)
            : script_(std::move(script))
            , conversation_(script_.conversation_for(conversation))
            , impl_(impl)
            , stops_at_start_(impl.stops_so_far()) {}

        // Consumes non-sending items until one produces bytes, sends that item and returns.
        // Returning false ends the connection mid-body. Running out of items ends the body
        // properly.
        bool step(httplib::DataSink& sink) {
            using Kind = ChatScript::Item::Kind;
            const auto& items = script_.items();
            while (next_ < items.size()) {
                const auto& item = items[next_++];
                switch (item.kind) {
                case Kind::Pause:
                    if (!pause(item.pause)) return false;
                    continue;
                case Kind::Stall:
                    // After the wait the stream always ends; only a client close is counted as a
                    // hang-up.
                    if (Transport::wait(std::chrono::milliseconds(-1)) == WaitResult::PeerClosed) {
                        impl_.recording.count_hang_up();
                    }
                    return false;
                case Kind::UntilStop:
                    if (!wait_for_stop()) return false;
                    continue;
                case Kind::Drop:
                    return false;
                case Kind::Event:
                case Kind::Bytes:
                    break;
                }
                const std::string bytes = script_.wire(item, conversation_);
                // An empty write would end the chunked body.
                if (bytes.empty()) continue;
                // The pace interval applies between sent items, not before the first one.
                if (sent_any_ && !pause(script_.pace_interval())) return false;
                sent_any_ = true;
                return send(sink, bytes);
            }
            sink.done();
            return true;
        }

    private:
        // The scripted pause; false when the stream must end instead.
        bool pause(std::chrono::milliseconds duration) {
            // Zero or negative durations pass immediately without touching the transport.
            if (duration.count() <= 0) return true;
            const WaitResult waited = Transport::wait(duration);
            if (waited == WaitResult::PeerClosed) impl_.recording.count_hang_up();
            return waited == WaitResult::Elapsed;
        }

        bool wait_for_stop() {
            // Polls every STOP_POLL until another successful stop request raises the count above
            // the snapshot.
            while (impl_.stops_so_far() == stops_at_start_) {
                const WaitResult waited = Transport::wait(STOP_POLL);
                if (waited == WaitResult::PeerClosed) impl_.recording.count_hang_up();
                if (waited != WaitResult::Elapsed) return false;
            }
            return true;
        }

        bool send(httplib::DataSink& sink, const std::string& bytes) {
            if (sink.is_writable() && sink.write(bytes.data(), bytes.size())) return true;
            // A failed write during server shutdown is not counted, so stopping the server never
            // adds hang-ups.
            if (!impl_.transport.stopping()) impl_.recording.count_hang_up();
            return false;
        }

        ChatScript script_;
        std::optional<std::string> conversation_;
        Impl& impl_;
        std::size_t stops_at_start_;
        std::size_t next_ = 0;
        bool sent_any_ = false;
    };

    int port = 0;
    detail::Recording<TessalRequest>& recording;
    // Guards the state below, the transport excepted, as well.
    std::mutex& mutex;
    detail::PathScripts<TessalReply, TessalRequest> scripts;
    // FIFO of replies for MCP answers, taken before path scripts are consulted.
    std::deque<TessalReply> continuations;
    detail::TessalFramework framework;
    // Params of each MCP answer in arrival order, emptied by clear_requests() through on_clear.
    std::vector<json> answers;
    std::vector<std::string> conversations;
    std::size_t stops = 0;
    // Last, so that it is built after the state its threads use.
    Transport transport;
};

FakeTessalServer::FakeTessalServer(int port)
    : impl_(std::make_unique<Impl>(recording_, port)) {
    // clear_requests() already holds the shared mutex when it runs this, so it clears without
    // locking again.
    recording_.on_clear = [impl = impl_.get()] { impl->answers.clear(); };
}

FakeTessalServer::~FakeTessalServer() {
    // Stops the transport threads before impl_ and the base's recording, which those threads use,
    // are destroyed.
    stop();
}

int FakeTessalServer::port() const {
    return impl_->port;
}

std::string FakeTessalServer::base_url() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port);
}

void FakeTessalServer::stop() {
    impl_->transport.stop();
}

void FakeTessalServer::push(std::string_view path, TessalReply reply) {
    std::lock_guard lock(impl_->mutex);
    impl_->scripts.push(path, std::move(reply));
}

void FakeTessalServer::set_default(std::string_view path, TessalReply reply) {
    // The responder returns a copy of the reply on every call, so unlike push this default never
    // runs out.
    set_responder(path, [reply = std::move(reply)](const TessalRequest&) { return reply; });
}

void FakeTessalServer::set_responder(std::string_view path, TessalResponder responder) {
    std::lock_guard lock(impl_->mutex);
    impl_->scripts.set_responder(path, std::move(responder));
}

void FakeTessalServer::clear_script(std::string_view path) {
    std::lock_guard lock(impl_->mutex);
    impl_->scripts.clear(path);
}

void FakeTessalServer::push_chat(TessalReply reply) {
    push(TESSAL_CHAT_PATH, std::move(reply));
}

// Each later MCP answer takes the oldest of these, regardless of path scripts.
void FakeTessalServer::push_mcp_continuation(TessalReply reply) {
    std::lock_guard lock(impl_->mutex);
    impl_->continuations.push_back(std::move(reply));
}

std::vector<json> FakeTessalServer::mcp_answers() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->answers;
}

std::vector<std::string> FakeTessalServer::conversations() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->conversations;
}

void FakeTessalServer::set_agents(std::vector<json> entries) {
    std::lock_guard lock(impl_->mutex);
    impl_->framework.agents = std::move(entries);
}

void FakeTessalServer::set_mcp_services(std::vector<json> entries) {
    std::lock_guard lock(impl_->mutex);
    impl_->framework.mcp_services = std::move(entries);
}

std::vector<json> FakeTessalServer::mcp_services() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->framework.mcp_services;
}

void FakeTessalServer::set_page_size(std::size_t size) {
    std::lock_guard lock(impl_->mutex);
    // Clamped so that a size of 0 becomes 1.
    impl_->framework.page_size = std::max<std::size_t>(size, 1);
}

void FakeTessalServer::set_user(json record) {
    std::lock_guard lock(impl_->mutex);
    impl_->framework.user = std::move(record);
}

json FakeTessalServer::user() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->framework.user;
}

void FakeTessalServer::set_admin(bool admin) {
    std::lock_guard lock(impl_->mutex);
    // If the user record is null, nlohmann's operator[] first turns it into an object holding only
    // isAdmin.
    impl_->framework.user["isAdmin"] = admin;
}

void FakeTessalServer::require_login_for_user(bool required) {
    std::lock_guard lock(impl_->mutex);
    impl_->framework.user_requires_login = required;
}

void FakeTessalServer::set_login_token(std::optional<std::string> token) {
    std::lock_guard lock(impl_->mutex);
    impl_->framework.login_token = std::move(token);
}

void FakeTessalServer::set_login_user(std::string name) {
    std::lock_guard lock(impl_->mutex);
    impl_->framework.login_user = std::move(name);
}

std::size_t FakeTessalServer::logins() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->framework.logins;
}

void FakeTessalServer::require_token(std::string token) {
    std::lock_guard lock(impl_->mutex);
    // An empty token removes the requirement instead of requiring an empty token.
    if (token.empty()) {
        impl_->framework.required_token.reset();
    } else {
        impl_->framework.required_token = std::move(token);
    }
}

std::string FakeTessalServer::add_model(const nlohmann::ordered_json& config) {
    std::lock_guard lock(impl_->mutex);
    auto [id, error] = impl_->framework.put_model(config);
    // A non-empty error from put_model becomes an exception; otherwise the id that put_model
    // produced is returned.
    if (!error.empty()) throw std::invalid_argument(error);
    return id;
}

std::vector<nlohmann::ordered_json> FakeTessalServer::models() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->framework.models;
}

nlohmann::ordered_json FakeTessalServer::global_setting() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->framework.global_setting;
}

std::size_t FakeTessalServer::connections_accepted() const {
    return impl_->transport.connections_accepted();
}

} // namespace zelto::fakes
