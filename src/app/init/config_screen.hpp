#pragma once

// The models of a new deployment: the language model and, optionally, the embedding model.
// The address, key and model of each are checked against the endpoint one second after the
// last change; "开始部署" is enabled only while the language model passed and the embedding
// model passed or is left empty. The numbers are read when a check or the deployment starts.

#include "app/init/init_context.hpp"
#include "app/init/common.hpp"
#include "services/deployment/models.hpp"
#include "ui/button.hpp"

#include <ftxui/component/component_base.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zelto::app::init {

enum class ValidationStatus { PENDING, VALIDATING, VALID, INVALID, NOT_REQUIRED };
std::string_view to_value(ValidationStatus status);

// The whole number or real number written in `text`, blanks around it allowed; an empty
// text gives `empty`. Nothing when it does not parse.
std::optional<long> whole_number_or(std::string_view text, long empty);
std::optional<double> real_number_or(std::string_view text, double empty);

// The fields as typed.
struct ModelFields {
    std::string llm_endpoint, llm_api_key, llm_model;
    std::string llm_max_tokens = "8192";
    std::string llm_ctx_length = "128000";
    std::string llm_temperature = "0.7";
    std::string llm_timeout = "300";
    std::string embedding_endpoint, embedding_api_key, embedding_model;
    std::string embedding_ctx_length = "8192";
};

class DeploymentConfigScreen : public ftxui::ComponentBase,
                               public std::enable_shared_from_this<DeploymentConfigScreen> {
public:
    static std::shared_ptr<DeploymentConfigScreen> make(InitContext& context, Dismiss<bool> done);
    DeploymentConfigScreen(InitContext& context, Dismiss<bool> done);

    ValidationStatus llm_status() const { return llm_status_; }
    ValidationStatus embedding_status() const { return embedding_status_; }
    bool can_deploy() const { return deploy_->enabled(); }
    ModelFields& fields() { return fields_; }
    const services::deployment::DeploymentConfig& config() const { return config_; }
    void start_deployment();

    ftxui::Element Render() override;
    bool OnEvent(ftxui::Event event) override;
    bool Focusable() const override { return true; }

private:
    using Validation = asio::awaitable<void> (*)(std::shared_ptr<DeploymentConfigScreen>);

    void on_llm_change();
    void on_embedding_change();
    // Validates one delay from now, unless a change comes first.
    void schedule(DelayedValidation& check, Validation validate);
    void update_deploy_button();
    void copy_llm_fields();
    void copy_embedding_fields();
    void finish(ValidationStatus& status, std::string& text, ValidationStatus result,
                std::string markup);
    void fail(const std::exception_ptr& error, ValidationStatus& status, std::string& text);
    // The configuration from every field; the first number that does not parse, otherwise.
    std::optional<services::deployment::DeploymentConfig> build_config(std::string& error) const;

    static asio::awaitable<void> validate_llm(std::shared_ptr<DeploymentConfigScreen> self);
    static asio::awaitable<void> validate_embedding(std::shared_ptr<DeploymentConfigScreen> self);
    static asio::awaitable<void> show_errors(std::shared_ptr<DeploymentConfigScreen> self,
                                             std::vector<std::string> messages);
    static asio::awaitable<void> show_progress(std::shared_ptr<DeploymentConfigScreen> self,
                                               services::deployment::DeploymentConfig config);

    InitContext& context_;
    Dismiss<bool> done_;
    ScreenTasks tasks_;
    DelayedValidation llm_check_;
    DelayedValidation embedding_check_;
    log::Logger logger_;

    services::deployment::DeploymentConfig config_;
    ModelFields fields_;
    ValidationStatus llm_status_ = ValidationStatus::PENDING;
    ValidationStatus embedding_status_ = ValidationStatus::NOT_REQUIRED;
    std::string llm_status_text_;
    std::string embedding_status_text_;
    int tab_ = 0;

    ftxui::Component header_;
    ftxui::Component tabs_;
    std::shared_ptr<ui::Button> deploy_;
    ftxui::Component cancel_;
};

} // namespace zelto::app::init
