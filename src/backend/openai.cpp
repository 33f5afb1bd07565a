/*
 * Implements the OpenAI-compatible chat client: the conversation history lives here and is trimmed
 * to the character budget before each question. The answer streams back through chat_api_, and
 * each chunk is reduced to its text by a SAX reader. get_llm_response drives the flow. It asks
 * through ask_within_context, which fits the window, records the question and calls stream_answer.
 * It retries once after a context-length refusal and finally stores the answer and trims history
 * the budget can no longer carry. Model listing uses a separate OpenAIApi with a 30 s request
 * limit and one retry.
 */
#include "backend/openai.hpp"

#include "backend/api_error.hpp"
#include "backend/context_window.hpp"
#include "backend/server_json.hpp"
#include "backend/tls.hpp"
#include "i18n/manager.hpp"
#include "log/manager.hpp"
#include "platform/utf8.hpp"
#include "runtime/task_set.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

namespace zelto::backend {

using Clock = std::chrono::steady_clock;
using i18n::_;
using namespace std::chrono_literals;

namespace {

auto logger() {
    return log::get_logger("backend.openai");
}

// No request_timeout is set here, so a streamed answer has no overall time limit.
OpenAIApiOptions chat_options(bool verify) {
    OpenAIApiOptions options;
    options.verify_tls = verify;
    return options;
}

OpenAIApiOptions model_list_options(bool verify) {
    OpenAIApiOptions options;
    options.verify_tls = verify;
    options.request_timeout = 30s;
    return options;
}

// Wait before the second model-list attempt.
constexpr auto MODEL_LIST_RETRY_PAUSE = 500ms;

} // namespace

namespace {

// Picks choices[0].delta.content out of a chunk while it is parsed, without building a
// document: a long answer is millions of small chunks, and this is most of the work.
class ChunkTextReader : public nlohmann::json_sax<Json> {
public:
    // The content string found at the delta path; were a chunk to hold it twice, the later one
    // would win.
    std::string text;
    bool root_is_object = false;
    bool has_error = false;

    // Null is the only value that leaves has_error unset when it follows the top-level "error"
    // key.
    bool null() override {
        at_error_ = false; // "error": null is no error
        return leaf();
    }
    bool boolean(bool) override { return value_leaf(); }
    bool number_integer(number_integer_t) override { return value_leaf(); }
    bool number_unsigned(number_unsigned_t) override { return value_leaf(); }
    bool number_float(number_float_t, const string_t&) override { return value_leaf(); }
    bool binary(binary_t&) override { return value_leaf(); }
    // The string is moved out only at the content path; every other string is dropped.
    bool string(string_t& value) override {
        if (at_content()) text = std::move(value);
        return value_leaf();
    }
    // The first start_object with an empty path is the root, which chunk_text requires to be an
    // object.
    bool start_object(std::size_t) override {
        if (path_.empty()) root_is_object = true;
        note_error_value();
        return open(true);
    }
    // Only a key of the root object can mark the error member, so a nested "error" key is ignored.
    bool key(string_t& name) override {
        auto& level = path_.back();
        level.key = name;
        at_error_ = path_.size() == 1 && name == "error";
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override {
        note_error_value();
        return open(false);
    }
    bool end_array() override { return close(); }
    // Returning false makes sax_parse stop and report failure.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    // One entry per open container, root first; only key or only index is meaningful, depending on
    // object.
    struct Level {
        bool object;
        std::string key;   // the current member, in an object
        std::size_t index; // the current element, in an array
    };

    // The value being read sits at ["choices"][0]["delta"]["content"].
    bool at_content() const {
        // Trace for {"choices":[{"delta":{"content":"Hi"}}]}: when "Hi" arrives the path is root
        // object at "choices", array at index 0, object at "delta", object at "content". That is
        // four levels, so the string is taken.
        return path_.size() == 4 && path_[0].key == "choices" && !path_[1].object &&
               path_[1].index == 0 && path_[2].object && path_[2].key == "delta" &&
               path_[3].object && path_[3].key == "content";
    }
    // Nesting past the limit ends the parse as malformed.
    bool open(bool object) {
        // Refusing to open one more level makes sax_parse fail, and chunk_text throws as for
        // malformed JSON.
        if (path_.size() >= static_cast<std::size_t>(MAX_JSON_DEPTH)) return false;
        path_.push_back({object, {}, 0});
        return true;
    }
    bool leaf() {
        // Each finished value advances the enclosing array's index, so the second choice has index
        // 1 and never matches.
        if (!path_.empty() && !path_.back().object) ++path_.back().index;
        return true;
    }
    // A top-level "error" member whose value is anything but null.
    void note_error_value() {
        if (at_error_) has_error = true;
        at_error_ = false;
    }
    bool value_leaf() {
        note_error_value();
        return leaf();
    }
    // A closed container counts as one value of its parent, so its array index advances too.
    bool close() {
        path_.pop_back();
        return leaf();
    }

    std::vector<Level> path_;
    bool at_error_ = false; // the value being read is the top-level "error" member
};

} // namespace

// Strict parsing rejects trailing text after the object; a root such as [] or 42 is refused like
// unparsable input, quoting at most 200 bytes of the payload.
std::string chunk_text(std::string_view payload) {
    ChunkTextReader reader;
    bool parsed = Json::sax_parse(payload, &reader, nlohmann::detail::input_format_t::json, true);
    if (!parsed || !reader.root_is_object)
        throw std::runtime_error("invalid JSON chunk in the answer stream: " +
                                 std::string(platform::utf8_prefix(payload, 200)));
    if (reader.has_error)
        throw std::runtime_error("the server reported an error in the answer stream: " +
                                 error_message_of(0, payload));
    return std::move(reader.text);
}

// chat_api_ and models_api_ read base_url_ and verify_ssl_ during construction, so those members
// must stay declared before them. The verification choice is resolved once and shared by both.
OpenAIClient::OpenAIClient(asio::any_io_executor executor, std::string base_url, std::string model,
                           std::string api_key, std::optional<bool> verify_ssl,
                           std::size_t max_context_chars)
    : executor_(executor)
    , base_url_(std::move(base_url))
    , model_(std::move(model))
    , verify_ssl_(should_verify_ssl(verify_ssl))
    , max_context_chars_(max_context_chars)
    , chat_api_(executor, base_url_, api_key, chat_options(verify_ssl_))
    , models_api_(executor, base_url_, api_key, model_list_options(verify_ssl_)) {
    logger()->debug("OpenAIClient SSL 验证状态: {}", verify_ssl_ ? "True" : "False");
    logger()->info("OpenAI 客户端初始化成功 - URL: {}, Model: {}", base_url_, model_);
}

void OpenAIClient::forget_pending_question(const std::string& prompt) {
    // Removes the last entry only if its content equals this prompt, so a history not ending in
    // this question is left alone.
    if (!conversation_history.empty() && conversation_history.back()["content"] == prompt)
        conversation_history.pop_back();
}

// At most two attempts: the second follows a context-length refusal after the older half is
// dropped, and a second refusal ends with the user-facing error.
asio::awaitable<void> OpenAIClient::get_llm_response(std::string prompt, ChunkSink sink) {
    logger()->info("开始请求 OpenAI 流式聊天 API - Model: {}", model_);
    std::string answer;
    // A refusal as too long drops the older half of the history and asks once more.
    for (int attempt = 1;; ++attempt) {
        bool too_long = false;
        try {
            answer = co_await ask_within_context(prompt, sink);
        } catch (const ApiStatusError& e) {
            // Any other API status propagates unchanged.
            if (!is_context_length_error(e.status_code(), e.message())) throw;
            too_long = true;
        }
        if (!too_long) break;
        if (attempt == 2)
            throw ApiStatusError(400, _("The conversation is longer than the model accepts, even "
                                        "without its older half: press Ctrl+R to start a new one."));
        // The server counts differently (tokens, its own context): older turns go for good.
        logger()->warn("上下文超出模型限制，丢弃较早的一半对话后重试");
        drop_older_half(conversation_history);
    }
    // An empty answer adds no assistant turn.
    if (!answer.empty()) {
        conversation_history.push_back({{"role", "assistant"}, {"content", answer}});
        // What no request can carry any more is not kept either: a long session stays flat.
        const std::size_t beyond = messages_beyond(conversation_history, 0, max_context_chars_);
        conversation_history.erase(conversation_history.begin(),
                                   conversation_history.begin() + static_cast<std::ptrdiff_t>(beyond));
        // Sticky until reset_conversation, so the notice still shows even when this request's
        // window drops nothing.
        forgot_turns_ = forgot_turns_ || beyond > 0;
        logger()->info("对话历史记录已更新，当前消息数: {}", conversation_history.size());
    }
}

asio::awaitable<std::string> OpenAIClient::ask_within_context(const std::string& prompt,
                                                              const ChunkSink& sink) {
    // The window is computed from the history before the new question is appended, together with
    // the prompt.
    ContextWindow window = fit_context(conversation_history, prompt, max_context_chars_);
    // The notice is sent at most once per conversation; reset_conversation re-arms it.
    if ((window.dropped > 0 || forgot_turns_) && !dropping_announced_) {
        dropping_announced_ = true;
        co_await sink(Chunk(ChunkKind::notice, _("Earlier messages are no longer sent to the model.")));
    }
    // The question enters the history before streaming; the catch below takes it out again on any
    // failure, including cancellation.
    conversation_history.push_back({{"role", "user"}, {"content", prompt}});
    try {
        co_return co_await stream_answer(std::move(window.messages), sink);
    } catch (...) {
        forget_pending_question(prompt);
        throw;
    }
}

asio::awaitable<std::string> OpenAIClient::stream_answer(std::vector<Json> messages,
                                                         const ChunkSink& sink) {
    const auto start = Clock::now();
    // Counted before the messages are moved into the body.
    const auto history_length = std::to_string(messages.size());
    const Json body{{"model", model_}, {"messages", std::move(messages)}, {"stream", true}};
    const std::string url = chat_api_.url("/chat/completions");
    std::string answer;
    bool streaming = false;
    // Chunks with no content (role-only or finishing chunks) are skipped; a chunk_text exception
    // leaves stream_events and fails the whole answer.
    auto on_data = [&](std::string_view payload) -> asio::awaitable<void> {
        std::string text = chunk_text(payload);
        if (text.empty()) co_return;
        answer += text;
        co_await sink(std::move(text));
    };
    // Runs only after the status and content type were accepted, so the log records 200 at the
    // moment streaming starts.
    auto on_open = [&] {
        streaming = true;
        log::log_api_request(
            logger(), "POST", url, 200, log::seconds_since(start),
            {{"model", model_}, {"stream", log::flag(true)}, {"history_length", history_length}});
    };
    try {
        co_await chat_api_.stream_events("/chat/completions", body, on_data, on_open);
    } catch (const boost::system::system_error& e) {
        // Cancellation is not logged as a failure; it only notes the interruption when the stream
        // had already begun.
        if (e.code() != asio::error::operation_aborted) {
            log::log_exception(logger(), "OpenAI 流式聊天 API 请求失败", e);
            log::log_api_request(
                logger(), "POST", url, 500, log::seconds_since(start),
                {{"model", model_}, {"stream", log::flag(true)}, {"error", e.what()}});
        } else if (streaming) {
            logger()->info("OpenAI 流式响应被中断");
        }
        throw;
    } catch (const std::exception& e) {
        log::log_exception(logger(), "OpenAI 流式聊天 API 请求失败", e);
        log::log_api_request(logger(), "POST", url, 500, log::seconds_since(start),
                             {{"model", model_}, {"stream", log::flag(true)}, {"error", e.what()}});
        throw;
    }
    co_return answer;
}

// The listing must be an object with a "data" array; entries without a string "id" are skipped,
// and only model_name is filled.
asio::awaitable<std::vector<ModelInfo>> OpenAIClient::fetch_models() {
    Json listing = co_await models_api_.get_json("/models");
    std::vector<ModelInfo> models;
    auto data = listing.is_object() ? listing.find("data") : listing.end();
    if (!listing.is_object() || data == listing.end() || !data->is_array())
        throw std::runtime_error("invalid model list response: no \"data\" array");
    for (const auto& entry : *data)
        if (entry.is_object() && entry.contains("id") && entry["id"].is_string())
            models.push_back(ModelInfo{entry["id"].get<std::string>()});
    co_return models;
}

// Two attempts separated by the pause; cancellation is rethrown at once. After two failures the
// last error is logged and an empty list is returned rather than thrown. The logged duration
// covers both attempts.
asio::awaitable<std::vector<ModelInfo>> OpenAIClient::get_available_models() {
    const auto start = Clock::now();
    const std::string url = models_api_.url("/models");
    logger()->info("开始请求 OpenAI 模型列表 API");
    std::exception_ptr failure;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt > 0) {
            asio::steady_timer pause(executor_, MODEL_LIST_RETRY_PAUSE);
            co_await pause.async_wait(asio::use_awaitable);
        }
        try {
            auto models = co_await fetch_models();
            log::log_api_request(logger(), "GET", url, 200, log::seconds_since(start),
                                 {{"model_count", std::to_string(models.size())}});
            logger()->info("获取到 {} 个可用模型", models.size());
            co_return models;
        } catch (const boost::system::system_error& e) {
            if (e.code() == asio::error::operation_aborted) throw;
            failure = std::current_exception();
        } catch (const std::exception&) {
            failure = std::current_exception();
        }
    }
    // failure always holds the second attempt's exception here, because the loop only ends after
    // both attempts were caught.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        log::log_exception(logger(), "OpenAI 模型列表 API 请求失败", e);
        log::log_api_request(logger(), "GET", url, 500, log::seconds_since(start),
                             {{"error", e.what()}});
    }
    co_return std::vector<ModelInfo>{};
}

asio::awaitable<void> OpenAIClient::interrupt() {
    logger()->debug("OpenAI 客户端当前无正在进行的请求");
    co_return;
}

void OpenAIClient::reset_conversation() {
    // The notice flags are cleared with the history, so a new conversation can be told about
    // dropping again.
    conversation_history.clear();
    dropping_announced_ = false;
    forgot_turns_ = false;
    logger()->info("OpenAI 客户端对话历史记录已重置");
}

asio::awaitable<void> OpenAIClient::close() {
    // Both APIs build fresh HTTP clients on their next request, so close does not make the object
    // unusable.
    chat_api_.close();
    models_api_.close();
    logger()->info("OpenAI 客户端已关闭");
    co_return;
}

} // namespace zelto::backend
