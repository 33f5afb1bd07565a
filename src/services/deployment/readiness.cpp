/*
 * Brings up step 8 in three phases, each logging through the shared Progress: poll systemctl until
 * the kelvane unit is active, then poll the framework API until a fresh client can load the user
 * record, and only then register the configured chat and embedding models with that server. The
 * two polls are chained by check_framework_service_health, so the API is never probed while the
 * unit is down. register_llm_models_step adds a port-ownership check between health and
 * registration. Registration problems are logged rather than returned, so only an unhealthy server
 * or a foreign port fails the step.
 */
#include "services/deployment/readiness.hpp"

#include "backend/tessal/client.hpp"
#include "i18n/manager.hpp"
#include "log/manager.hpp"
#include "platform/text.hpp"
#include "runtime/http_error.hpp"
#include "runtime/sleep.hpp"
#include "runtime/task_set.hpp"
#include "services/deployment/listener_check.hpp"

#include <boost/url/parse.hpp>

namespace zelto::services::deployment {

using backend::tessal::TessalChatClient;
using i18n::_;

namespace {

// Up to SYSTEMD_CHECK_ATTEMPTS tries with SYSTEMD_CHECK_PAUSE between them and none after the
// last. That is at most 5 tries and about 8 seconds of waiting. True on the first try that exits 0
// and prints exactly "active".
asio::awaitable<bool> check_systemctl_service_status(const DeploymentEnvironment& env,
                                                     Progress& progress) {
    const std::string total = std::to_string(SYSTEMD_CHECK_ATTEMPTS);
    for (int attempt = 1; attempt <= SYSTEMD_CHECK_ATTEMPTS; ++attempt) {
        progress.log(_("检查 kelvane 服务状态 ({current}/{total})...",
                       {{"current", std::to_string(attempt)}, {"total", total}}));
        // The last attempt skips both the "retrying" message and the pause, so a failure is
        // reported at once.
        const bool last = attempt == SYSTEMD_CHECK_ATTEMPTS;
        try {
            auto result = co_await env.runner.run(command_of("systemctl", "is-active", "kelvane"));
            const std::string status = output_text(result);
            if (result.exit_code == 0 && status == "active") {
                progress.log(_("✓ Framework 服务状态正常"));
                co_return true;
            }
            progress.log(_("Framework 服务状态: {status}", {{"status", status}}));
            if (!last) progress.log(_("等待 {seconds} 秒后重试...", {{"seconds", "2.0"}}));
        } catch (const std::exception& e) {
            // A cancelled deployment rethrows instead of being counted as one failed attempt;
            // other errors just use up the attempt and the loop goes on.
            if (cancelled()) throw;
            progress.log(_("检查服务状态时发生错误: {error}", {{"error", e.what()}}));
        }
        if (!last) co_await runtime::sleep_for(env.clock, SYSTEMD_CHECK_PAUSE);
    }
    progress.log(_("✗ Framework 服务状态检查超时失败"));
    co_return false;
}

// One attempt: a fresh client that loads the user's record (signing in when refused).
asio::awaitable<bool> api_answers(const DeploymentEnvironment& env, config::ConfigManager& config,
                                  Progress& progress) {
    // A new client per attempt, so a connection left in a bad state by the previous attempt is not
    // reused.
    TessalChatClient client(env.executor, env.framework_url, "", &config);
    bool ready = false;
    try {
        ready = co_await client.ensure_user_info_loaded();
    } catch (const runtime::HttpError& e) {
        // A refused connection is expected while the server is still starting, so it is not logged
        // and only counts as "not ready".
        if (e.kind() == runtime::HttpErrorKind::Timeout)
            progress.log(_("连接 {url} 超时", {{"url", env.framework_url}}));
        else if (e.kind() != runtime::HttpErrorKind::ConnectRefused)
            progress.log(_("API 连通性检查时发生错误: {error}", {{"error", e.what()}}));
    } catch (const std::exception& e) {
        if (cancelled()) throw;
        progress.log(_("API 连通性检查时发生错误: {error}", {{"error", e.what()}}));
    }
    // Closed on every path that does not rethrow, including caught errors, before the result is
    // returned.
    co_await client.close();
    co_return ready;
}

asio::awaitable<bool> check_framework_api_health(const DeploymentEnvironment& env,
                                                 Progress& progress) {
    // One ConfigManager for all attempts, so each client reads the same user configuration.
    config::ConfigManager config(env.config_paths);
    progress.log(_("等待后端服务就绪"));
    // At most API_CHECK_ATTEMPTS tries with API_CHECK_PAUSE between them: 24 tries and 23 pauses
    // of 5 s, about two minutes of waiting plus the time the requests take.
    for (int attempt = 1; attempt <= API_CHECK_ATTEMPTS; ++attempt) {
        service_logger()->debug("第 {} 次检查后端服务状态...", attempt);
        // Sends a progress update even though nothing is logged on quiet attempts, so the caller
        // sees activity.
        progress.notify();
        const bool ready = co_await api_answers(env, config, progress);
        if (ready) {
            progress.log(_("✓ 后端服务已就绪"));
            co_return true;
        }
        if (attempt < API_CHECK_ATTEMPTS) co_await runtime::sleep_for(env.clock, API_CHECK_PAUSE);
    }
    progress.log(_("✗ 后端 API 服务检查超时失败"));
    co_return false;
}

// Gate before registration: the user record must load and the user must be an administrator. Both
// refusals return false with a warning instead of throwing.
asio::awaitable<bool> connect_tessal_as_admin(TessalChatClient& client, Progress& progress) {
    progress.log(_("正在连接 Tessal 后端服务..."));
    const bool user_loaded = co_await client.ensure_user_info_loaded();
    if (!user_loaded) {
        service_logger()->warn("无法加载用户信息，跳过模型注册");
        progress.log(_("⚠ 无法连接 Tessal 后端服务，跳过模型注册"));
        co_return false;
    }
    if (!client.is_admin()) {
        progress.log(_("⚠ 当前用户非管理员，跳过模型注册"));
        co_return false;
    }
    progress.log(_("✓ 已连接 Tessal 后端服务（管理员权限）"));
    co_return true;
}

// The port of an "http://host:port" URL; 80 without one.
int port_of(const std::string& url) {
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed || !parsed->has_port()) return 80;
    return parsed->port_number();
}

// Surrounding whitespace is dropped: " qwen " becomes "qwen", and "" or "  " becomes the fallback.
std::string identifier_or(const std::string& model, const char* fallback) {
    auto trimmed = platform::trim(model);
    return trimmed.empty() ? fallback : std::string(trimmed);
}

asio::awaitable<void> do_register_models(backend::tessal::api::TessalModelManager& models,
                                         const DeploymentConfig& config, Progress& progress) {
    // Only the fields of the models actually registered below are filled in, so the global setting
    // sent at the end names just those.
    backend::LLMGlobalSetting setting;
    // An endpoint that is empty after trimming means "not configured", and the model is skipped.
    if (!platform::trim(config.llm.endpoint).empty()) {
        backend::LLMConfig llm;
        llm.provider = backend::LLMProvider::OPENAI;
        llm.ctx_length = config.llm.ctx_length;
        // The id is trimmed and falls back to "default-llm", while model_name keeps the configured
        // text as it is. write_global_template uses the same fallback for the user's chat model.
        llm.id = identifier_or(config.llm.model, "default-llm");
        llm.base_url = config.llm.endpoint;
        llm.api_key = config.llm.api_key;
        llm.model_name = config.llm.model;
        llm.max_tokens = config.llm.max_tokens;
        llm.llm_description = "部署时配置的 Chat 模型（支持 Function Call）";
        llm.llm_type = {backend::LLMType::CHAT, backend::LLMType::FUNCTION};
        llm.extra_data = backend::Json{{"temperature", config.llm.temperature}};
        co_await models.create_or_update_model(llm);
        progress.log(_("✓ 已注册 LLM 模型: {model}", {{"model", *llm.id}}));
        setting.function_llm = llm.id;
    }
    if (!platform::trim(config.embedding.endpoint).empty()) {
        backend::LLMConfig embedding;
        // An embedding type of exactly "corvel" is registered as a TEI provider; any other type is
        // registered as OpenAI-compatible.
        embedding.provider = config.embedding.type == "corvel" ? backend::LLMProvider::TEI
                                                               : backend::LLMProvider::OPENAI;
        embedding.ctx_length = config.embedding.ctx_length;
        embedding.id = identifier_or(config.embedding.model, "default-embedding");
        embedding.base_url = config.embedding.endpoint;
        embedding.api_key = config.embedding.api_key;
        embedding.model_name = config.embedding.model;
        embedding.llm_description = "部署时配置的 Embedding 模型";
        embedding.llm_type = {backend::LLMType::EMBEDDING};
        // A failure here propagates to register_llm_models, which logs it. The chat model may
        // already be registered by then, and the global setting is then never updated.
        co_await models.create_or_update_model(embedding);
        progress.log(_("✓ 已注册 Embedding 模型: {model}", {{"model", *embedding.id}}));
        setting.embedding_llm = embedding.id;
    }
    // With neither endpoint configured, nothing is sent to the server.
    if (setting.function_llm || setting.embedding_llm) {
        co_await models.update_global_setting(setting);
        progress.log(_("✓ 已更新全局模型设置"));
    }
}

} // namespace

asio::awaitable<bool> check_framework_service_health(const DeploymentEnvironment& env,
                                                     Progress& progress) {
    const bool unit_active = co_await check_systemctl_service_status(env, progress);
    if (!unit_active) co_return false;
    co_return co_await check_framework_api_health(env, progress);
}

asio::awaitable<void> register_llm_models(const DeploymentEnvironment& env,
                                          const DeploymentConfig& config, Progress& progress) {
    progress.log(_("正在注册大模型配置..."));
    config::ConfigManager user_config(env.config_paths);
    // The server is taken from the user's saved configuration, not from env.framework_url,
    // together with the saved key.
    const std::string url = user_config.get_zelto_url();
    if (url.empty()) {
        service_logger()->warn("未找到 Tessal 后端 URL 配置，跳过模型注册");
        progress.log(_("⚠ 未找到 Tessal 后端 URL 配置，跳过模型注册"));
        co_return;
    }
    TessalChatClient client(env.executor, url, user_config.get_zelto_key(), &user_config);
    try {
        const bool connected = co_await connect_tessal_as_admin(client, progress);
        if (connected) co_await do_register_models(client.model_manager(), config, progress);
    } catch (const std::exception& e) {
        if (cancelled()) throw;
        service_logger()->warn("注册模型时发生错误: {}", e.what());
        progress.log(_("⚠ 注册模型时发生错误: {error}", {{"error", e.what()}}));
    }
    // Closed after both a successful registration and a caught error.
    co_await client.close();
    progress.notify();
}

asio::awaitable<bool> register_llm_models_step(const DeploymentEnvironment& env,
                                               const DeploymentConfig& config, Progress& progress) {
    // Step number 8 is passed to Progress here.
    progress.begin_step(8, _("注册大模型配置"), _("正在检查 Kelvane 服务状态..."));
    const bool healthy = co_await check_framework_service_health(env, progress);
    if (!healthy) {
        progress.log(_("✗ 后端服务检查失败"));
        co_return false;
    }
    progress.log(_("✓ 后端服务检查通过"));
    // Even with a healthy service, registration is refused when the port in framework_url is not
    // held by the framework, so models are not sent to some other listener.
    const bool ours = co_await port_belongs_to_framework(env, port_of(env.framework_url), progress);
    if (!ours) co_return false;
    // Registration never fails the step; its errors have already been logged.
    co_await register_llm_models(env, config, progress);
    co_return true;
}

} // namespace zelto::services::deployment
