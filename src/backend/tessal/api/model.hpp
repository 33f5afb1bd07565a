#pragma once

#include "backend/models.hpp"
#include "backend/tessal/api/http.hpp"

#include <functional>
#include <optional>
#include <vector>

namespace zelto::backend::tessal::api {

// The framework's models: the list for everybody; creating, changing, reading and
// deleting configurations and the global defaults for administrators only, refused with
// TessalPermissionError before any request.
class TessalModelManager {
public:
    using AdminCheck = std::function<bool()>;

    explicit TessalModelManager(TessalHttpManager& http, AdminCheck is_admin = {})
        : http_(http)
        , is_admin_(std::move(is_admin)) {}

    // In server order; empty on any failure.
    asio::awaitable<std::vector<ModelInfo>> get_available_models();
    // Raise TessalAPIError on failure.
    asio::awaitable<bool> create_or_update_model(LLMConfig config);
    asio::awaitable<bool> delete_model(std::string llm_id);
    asio::awaitable<bool> update_global_setting(LLMGlobalSetting setting);
    // Absent on any failure other than the permission check.
    asio::awaitable<std::optional<LLMConfig>> get_model_config(std::string llm_id);

private:
    void require_admin() const;
    // Sends an administrator change; `failure` prefixes the status ("删除大模型失败: HTTP ").
    asio::awaitable<void> change(std::string method, Endpoint endpoint,
                                 std::optional<std::string> body, const char* failure,
                                 const char* exception_log);

    TessalHttpManager& http_;
    AdminCheck is_admin_;
};

// One entry of the model list; nothing for entries without "llmId".
std::optional<ModelInfo> model_from_entry(const Json& entry);

} // namespace zelto::backend::tessal::api
