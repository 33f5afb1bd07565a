/*
 * Implements the settings checks, the status names, and how progress lines enter the log.
 */
#include "services/deployment/models.hpp"

#include "i18n/manager.hpp"
#include "platform/text.hpp"
#include "services/deployment/markup.hpp"

#include <chrono>

namespace zelto::services::deployment {

using i18n::_;

namespace {

// Whitespace-only text counts as empty for every required field.
bool blank(const std::string& text) {
    return platform::trim(text).empty();
}

// Converts to the validators' millisecond duration: 300 becomes 300000 ms.
std::chrono::milliseconds seconds_of(long seconds) {
    return std::chrono::seconds(seconds);
}

} // namespace

std::string_view to_value(AgentInitStatus status) {
    switch (status) {
    case AgentInitStatus::SUCCESS:
        return "success";
    case AgentInitStatus::SKIPPED:
        return "skipped";
    case AgentInitStatus::FAILED:
        // FAILED, and any value outside the enum, falls through to "failed".
        break;
    }
    return "failed";
}

std::pair<bool, std::vector<std::string>> DeploymentConfig::validate() const {
    std::vector<std::string> errors;
    if (blank(llm.endpoint)) errors.push_back(_("LLM API 端点不能为空"));
    // The embedding is optional. Filling any one of its three fields makes the endpoint required,
    // while leaving all three blank passes.
    const bool embedding_filled =
        !blank(embedding.endpoint) || !blank(embedding.api_key) || !blank(embedding.model);
    if (embedding_filled && blank(embedding.endpoint))
        errors.push_back(_("Embedding API 端点不能为空"));
    if (llm.max_tokens <= 0) errors.push_back(_("LLM max_tokens 必须大于 0"));
    if (llm.temperature < MIN_TEMPERATURE || llm.temperature > MAX_TEMPERATURE)
        errors.push_back(
            _("LLM temperature 必须在 {min} 到 {max} 之间", {{"min", "0.0"}, {"max", "10.0"}}));
    if (llm.request_timeout <= 0) errors.push_back(_("LLM 请求超时时间必须大于 0"));
    return {errors.empty(), std::move(errors)};
}

asio::awaitable<ValidationResult>
DeploymentConfig::validate_llm_connectivity(asio::any_io_executor executor) {
    if (blank(llm.endpoint)) co_return ValidationResult{false, _("LLM API 端点不能为空")};
    APIValidator validator(executor);
    auto result = co_await validator.validate_llm_config(llm.endpoint, llm.api_key, llm.model,
                                                         seconds_of(llm.request_timeout));
    const auto& details = result.details;
    // The backend type changes only on a successful check that reports tool calling. A missing or
    // non-string detected type falls back to "function_call"; otherwise the previous value stays.
    if (result.success && details.value("supports_function_call", false)) {
        auto type = details.find("detected_function_call_type");
        detected_backend_type =
            type != details.end() && type->is_string() ? type->get<std::string>() : "function_call";
    }
    co_return result;
}

asio::awaitable<ValidationResult>
DeploymentConfig::validate_embedding_connectivity(asio::any_io_executor executor) {
    if (blank(embedding.endpoint))
        co_return ValidationResult{false, _("Embedding API 端点不能为空")};
    APIValidator validator(executor);
    auto result = co_await validator.validate_embedding_config(
        embedding.endpoint, embedding.api_key, embedding.model, seconds_of(llm.request_timeout));
    if (result.success) {
        auto type = result.details.find("type");
        // Any other reported type leaves embedding.type as it was.
        if (type != result.details.end() && type->is_string() &&
            (*type == "openai" || *type == "corvel"))
            embedding.type = type->get<std::string>();
    }
    co_return result;
}

void DeploymentState::add_log(std::string_view message) {
    std::string line = balance_colour_tags(ansi_to_markup(message));
    // Repeats are compared after conversion and only against the last line, so an identical line
    // that follows another is stored once.
    if (!output_log.empty() && output_log.back() == line) return;
    output_log.push_back(std::move(line));
}

void DeploymentState::reset() {
    current_step = 0;
    current_step_name.clear();
    is_running = is_completed = is_failed = false;
    error_message.clear();
    output_log.clear();
}

} // namespace zelto::services::deployment
