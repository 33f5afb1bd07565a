#include "fakes/fake_openai.hpp"

#include "fakes/fake_openai_transport.hpp"
#include "fakes/fake_path_scripts.hpp"

#include <algorithm>
#include <mutex>
#include <strings.h>

namespace zelto::fakes {

namespace {

using detail::Transport;
using detail::WaitResult;

constexpr std::size_t DEFAULT_EMBEDDING_DIMENSION = 8;
// Bulk streams go out in writes of about this size.
constexpr std::size_t BULK_WRITE_BYTES = 256 * 1024;

// Lengths must match before strncasecmp runs, so a longer name sharing the prefix never matches.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Headers httplib adds to every request for its handlers; the client never sent them.
bool added_by_httplib(std::string_view name) {
    return iequals(name, "REMOTE_ADDR") || iequals(name, "REMOTE_PORT") ||
           iequals(name, "LOCAL_ADDR") || iequals(name, "LOCAL_PORT");
}

// How many inputs an embeddings request carries: a list of texts (or of token lists) is
// several, anything else one.
std::size_t input_count(const std::optional<nlohmann::json>& body, const char* key) {
    // Examples: ["a","b"] counts 2; [1,2,3] is one token list and counts 1; [[1],[2]] counts 2. A
    // string, a missing key or an empty array counts 1.
    if (!body || !body->is_object()) return 1;
    const auto it = body->find(key);
    if (it == body->end() || !it->is_array() || it->empty()) return 1;
    return it->front().is_number() ? 1 : it->size();
}

bool asks_for_stream(const RecordedRequest& request) {
    if (!request.json || !request.json->is_object()) return false;
    const auto it = request.json->find("stream");
    // Only a value equal to true asks for a stream; a missing field or a body that is not an
    // object does not.
    return it != request.json->end() && *it == true;
}

Reply method_not_allowed(const RecordedRequest& request) {
    return Reply::error(405, "Method " + request.method + " not allowed on " + request.path);
}

// Generates content chunks whose deltas add up to a given number of bytes, in large writes.
class BulkGenerator {
public:
    BulkGenerator(std::size_t total, std::size_t delta)
        : left_(total)
        , delta_(delta) {
        // Splits the wire form of an empty content event just after the content key's opening
        // quote, so each generated event is prefix + delta characters + suffix.
        const std::string wire = sse::content("").wire;
        const std::string marker = "\"content\":\"";
        const auto at = wire.find(marker) + marker.size();
        prefix_ = wire.substr(0, at);
        suffix_ = wire.substr(at);
    }

    bool finished() const { return left_ == 0; }

    // The next batch of whole events.
    const std::string& next() {
        static constexpr std::string_view ALPHABET =
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .";
        batch_.clear();
        // Events stay whole, so a batch may pass BULK_WRITE_BYTES by one event. Example: a total
        // of 10 with delta 4 gives deltas of 4, 4 and 2.
        while (left_ > 0 && batch_.size() < BULK_WRITE_BYTES) {
            const std::size_t n = std::min(delta_, left_);
            batch_ += prefix_;
            for (std::size_t i = 0; i < n; ++i) {
                // The alphabet holds only letters, digits, space and dot, so the characters go
                // into the JSON string unescaped. The start shifts by one per event, so
                // consecutive deltas differ.
                batch_ += ALPHABET[(position_ + i) % ALPHABET.size()];
            }
            batch_ += suffix_;
            ++position_;
            left_ -= n;
        }
        return batch_;
    }

private:
    std::size_t left_;
    std::size_t delta_;
    std::size_t position_ = 0;
    std::string prefix_;
    std::string suffix_;
    std::string batch_;
};

} // namespace

// Headers come from the transport, not from req.headers, with httplib's own additions dropped. A
// body that fails to parse leaves json empty while body keeps the raw text.
void detail::read_request(const httplib::Request& req, RecordedRequest& request) {
    request.method = req.method;
    request.path = req.path;
    request.target = req.target;
    for (const auto& [name, value] : Transport::received_headers()) {
        if (!added_by_httplib(name)) request.headers.emplace_back(name, value);
    }
    request.body = req.body;
    if (!req.body.empty()) {
        auto parsed = nlohmann::json::parse(req.body, nullptr, false);
        if (!parsed.is_discarded()) request.json = std::move(parsed);
    }
    request.time = std::chrono::steady_clock::now();
}

// Returns the first case-insensitive match, or "" when the header is absent. has_header()
// separates an absent header from an empty one.
std::string RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (iequals(key, name)) return value;
    }
    return {};
}

bool RecordedRequest::has_header(std::string_view name) const {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& entry) { return iequals(entry.first, name); });
}

struct FakeOpenAIServer::Impl {
    // mutex binds to the recording's mutex, so scripts, the key and the records share one lock.
    // The transport is built last and started in the body, after every member its handler uses
    // exists.
    Impl(Options options_in, detail::Recording<RecordedRequest>& recording_in)
        : options(std::move(options_in))
        , recording(recording_in)
        , mutex(recording.mutex)
        , transport(
              [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); }) {
        port = transport.start("127.0.0.1", options.port);
    }

    void handle(const httplib::Request& req, httplib::Response& res) {
        // Recording comes first, so requests refused with 401 or 404 still appear in the log.
        const RecordedRequest request = record(req);
        deliver(choose(request), res);
    }

    RecordedRequest record(const httplib::Request& req) {
        RecordedRequest request;
        detail::read_request(req, request);
        recording.record(request);
        return request;
    }

    Reply choose(const RecordedRequest& request) {
        Responder responder;
        std::string relative;
        {
            std::lock_guard lock(mutex);
            // An empty key turns the check off. With a key, any request lacking the exact Bearer
            // header gets 401 before the scripts are consulted.
            if (!api_key.empty() && request.header("Authorization") != "Bearer " + api_key) {
                return Reply::error(401, "Incorrect API key provided.", "invalid_request_error",
                                    "invalid_api_key");
            }
            if (!request.path.starts_with(options.prefix)) return not_found(request);
            relative = request.path.substr(options.prefix.size());
            // A non-streaming chat request is first offered the CHECK_PATH script. If that script
            // leaves a responder, the chat script is skipped.
            if (relative == CHAT_PATH && !asks_for_stream(request)) {
                if (auto reply = scripts.take(CHECK_PATH, responder)) return std::move(*reply);
            }
            if (!responder)
                if (auto reply = scripts.take(relative, responder)) return std::move(*reply);
        }
        // Outside the lock: a responder may look at the server's records.
        if (responder) return responder(request);
        return built_in(relative, request);
    }

    // Each known path accepts one method and answers 405 to any other; an unknown path gets 404.
    Reply built_in(std::string_view path, const RecordedRequest& request) const {
        const bool get = request.method == "GET";
        const bool post = request.method == "POST";
        if (path == CHAT_PATH) {
            if (!post) return method_not_allowed(request);
            // The streamed answer's three deltas join to the same text as the whole completion.
            if (asks_for_stream(request)) return Reply::streamed({"Hello", " from", " fake"});
            return Reply::completion("Hello from fake");
        }
        if (path == MODELS_PATH) {
            if (!get) return method_not_allowed(request);
            return Reply::models({std::string(FAKE_MODEL)});
        }
        if (path == EMBEDDINGS_PATH) {
            if (!post) return method_not_allowed(request);
            return Reply::embeddings(DEFAULT_EMBEDDING_DIMENSION,
                                     input_count(request.json, "input"));
        }
        if (path == EMBED_PATH) {
            if (!post) return method_not_allowed(request);
            return Reply::tei_embeddings(DEFAULT_EMBEDDING_DIMENSION,
                                         input_count(request.json, "inputs"));
        }
        return not_found(request);
    }

    static Reply not_found(const RecordedRequest& request) {
        return Reply::error(404, "Unknown request URL: " + request.method + " " + request.path);
    }

    void deliver(Reply reply, httplib::Response& res) {
        // If the delay wait ends other than by elapsing, the connection is dropped without a
        // response. Only a peer close counts as a hang-up.
        if (reply.response_delay.count() > 0) {
            const WaitResult waited = Transport::wait(reply.response_delay);
            if (waited != WaitResult::Elapsed) {
                if (waited == WaitResult::PeerClosed) recording.count_hang_up();
                Transport::hang_up();
                return;
            }
        }
        if (reply.hang_up) {
            Transport::hang_up();
            return;
        }
        res.status = reply.status;
        for (const auto& [name, value] : reply.headers)
            res.set_header(name, value);
        if (!reply.stream) {
            res.set_content(reply.body, reply.content_type);
            return;
        }
        // The provider lambda holds the writer by shared_ptr, so the writer lives as long as
        // httplib keeps the provider.
        auto writer = std::make_shared<StreamWriter>(std::move(*reply.stream), *this);
        res.set_chunked_content_provider(
            reply.content_type,
            [writer](std::size_t, httplib::DataSink& sink) { return writer->step(sink); });
    }

    // Writes one streamed body, one step per call of httplib's content provider. Returning
    // false makes httplib close the connection without ending the chunked body.
    class StreamWriter {
    public:
        StreamWriter(StreamBody body, Impl& impl)
            : body_(std::move(body))
            , impl_(impl)
            , bulk_(body_.bulk_bytes, std::max<std::size_t>(body_.bulk_delta_bytes, 1)) {}

        bool step(httplib::DataSink& sink) {
            if (!pause()) return false;
            // Any bulk size replaces the scripted events entirely. Otherwise one scripted event
            // goes out per step, and each step pauses first.
            if (body_.bulk_bytes > 0 && !bulk_.finished()) return send(sink, bulk_.next());
            if (body_.bulk_bytes == 0 && next_ < body_.events.size()) {
                return send(sink, body_.events[next_++].wire);
            }
            switch (body_.options.end) {
            case StreamEnd::Done:
                // Done sends the final marker event and then ends the chunked body. Cut ends the
                // body cleanly without that marker.
                if (!send(sink, sse::done().wire)) return false;
                sink.done();
                return true;
            case StreamEnd::Cut:
                sink.done();
                return true;
            case StreamEnd::Drop:
                return false;
            case StreamEnd::Stall:
                // Stall waits with no limit until the peer closes or the wait ends some other way,
                // then drops the connection. Only a peer close is counted.
                if (Transport::wait(std::chrono::milliseconds(-1)) == WaitResult::PeerClosed) {
                    impl_.recording.count_hang_up();
                }
                return false;
            }
            return false;
        }

    private:
        // The scripted pause before this step; false when the stream must end instead.
        bool pause() {
            // The first step waits first_delay and every later step waits delay; zero or a
            // negative value skips the wait.
            const auto delay = first_ ? body_.options.first_delay : body_.options.delay;
            first_ = false;
            if (delay.count() <= 0) return true;
            const WaitResult waited = Transport::wait(delay);
            if (waited == WaitResult::PeerClosed) impl_.recording.count_hang_up();
            return waited == WaitResult::Elapsed;
        }

        bool send(httplib::DataSink& sink, const std::string& bytes) {
            if (sink.is_writable() && sink.write(bytes.data(), bytes.size())) return true;
            // A failed write counts as a client hang-up only while the server is not stopping, so
            // shutdown is not counted as a disconnect.
            if (!impl_.transport.stopping()) impl_.recording.count_hang_up();
            return false;
        }

        StreamBody body_;
        Impl& impl_;
        BulkGenerator bulk_;
        std::size_t next_ = 0;
        bool first_ = true;
    };

    Options options;
    int port = 0;
    detail::Recording<RecordedRequest>& recording;
    // Guards the scripts and the key as well.
    std::mutex& mutex;
    detail::PathScripts<Reply, RecordedRequest> scripts;
    std::string api_key;
    // Last, so that it is built after the state its threads use.
    Transport transport;
};

FakeOpenAIServer::FakeOpenAIServer()
    : FakeOpenAIServer(Options{}) {}

FakeOpenAIServer::FakeOpenAIServer(Options options) {
    // The recording's prefix is set before Impl starts the transport and requests can arrive.
    recording_.prefix = options.prefix;
    impl_ = std::make_unique<Impl>(std::move(options), recording_);
}

FakeOpenAIServer::~FakeOpenAIServer() {
    // Stops the transport before the members its handler threads use are destroyed.
    stop();
}

int FakeOpenAIServer::port() const {
    return impl_->port;
}

std::string FakeOpenAIServer::root_url() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port) + impl_->options.prefix;
}

std::string FakeOpenAIServer::base_url() const {
    return root_url() + "/v1";
}

void FakeOpenAIServer::stop() {
    impl_->transport.stop();
}

void FakeOpenAIServer::push(std::string_view path, Reply reply) {
    std::lock_guard lock(impl_->mutex);
    impl_->scripts.push(path, std::move(reply));
}

void FakeOpenAIServer::set_default(std::string_view path, Reply reply) {
    // The responder returns a copy of the same reply for each request that reaches it, until the
    // path's script is cleared.
    set_responder(path, [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

void FakeOpenAIServer::set_responder(std::string_view path, Responder responder) {
    std::lock_guard lock(impl_->mutex);
    impl_->scripts.set_responder(path, std::move(responder));
}

void FakeOpenAIServer::clear_script(std::string_view path) {
    std::lock_guard lock(impl_->mutex);
    impl_->scripts.clear(path);
}

// These helpers all script CHAT_PATH; reply_json and reply_raw both build a Reply::raw.
void FakeOpenAIServer::reply_stream(const std::vector<std::string>& deltas, StreamOptions options) {
    push(CHAT_PATH, Reply::streamed(deltas, options));
}

void FakeOpenAIServer::reply_completion(std::string_view content) {
    push(CHAT_PATH, Reply::completion(content));
}

void FakeOpenAIServer::reply_json(int status, std::string body, std::string content_type) {
    push(CHAT_PATH, Reply::raw(status, std::move(body), std::move(content_type)));
}

void FakeOpenAIServer::reply_error(int status, std::string_view message) {
    push(CHAT_PATH, Reply::error(status, message));
}

void FakeOpenAIServer::reply_raw(int status, std::string text, std::string content_type) {
    push(CHAT_PATH, Reply::raw(status, std::move(text), std::move(content_type)));
}

void FakeOpenAIServer::set_models(const std::vector<std::string>& ids) {
    set_default(MODELS_PATH, Reply::models(ids));
}

void FakeOpenAIServer::require_api_key(std::string key) {
    std::lock_guard lock(impl_->mutex);
    // Applies to the next request's choose(), under the same lock.
    impl_->api_key = std::move(key);
}

std::size_t FakeOpenAIServer::connections_accepted() const {
    return impl_->transport.connections_accepted();
}

} // namespace zelto::fakes
