#pragma once

// The model administration screen: the framework server's models in a list, with new, edit,
// delete, refresh, the default models and quit. On opening it signs in to the server as the
// user running the tool and goes on only for a framework administrator. Its result is
// whether a model was saved or deleted (the server then needs a restart).
//
// One background operation at a time (load, edit, save, delete, defaults): starting one
// cancels the one still running.

#include "app/llm_config/editable_model.hpp"
#include "app/shell/screen_tasks.hpp"
#include "app/shell/shell.hpp"
#include "backend/models.hpp"
#include "config/manager.hpp"
#include "log/manager.hpp"
#include "ui/button.hpp"
#include "ui/footer.hpp"

#include <ftxui/component/component_base.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelto::backend::tessal {
class TessalChatClient;
}

namespace zelto::app::llm_config {

// The id by which the server knows `model`: its llm_id, else its model name.
std::string model_key(const backend::ModelInfo& model);

// One list row: the id in bold at the left, the capabilities in brackets at the right.
ftxui::Element ModelListItem(const backend::ModelInfo& model, bool highlighted,
                             const ui::Stylesheet& sheet);

// The header line of the tool's screens.
ftxui::Component tool_header(const Shell& shell);

// The footer's look from the stylesheet, as the terminal draws its own.
ui::FooterLook footer_look(const ui::Stylesheet& sheet);

class LLMConfigScreen : public ftxui::ComponentBase,
                        public std::enable_shared_from_this<LLMConfigScreen> {
public:
    static constexpr int ROW_HEIGHT = 3;

    static std::shared_ptr<LLMConfigScreen> make(Shell& shell, config::ConfigManager& config,
                                                 Dismiss<bool> done);
    LLMConfigScreen(Shell& shell, config::ConfigManager& config, Dismiss<bool> done);

    bool changed() const { return changed_; }
    const std::vector<backend::ModelInfo>& models() const { return models_; }

    void action_new_model();
    void action_edit_model();
    void action_delete_model();
    void action_refresh();
    void action_set_defaults();
    void action_quit();

    ftxui::Element Render() override;
    bool OnEvent(ftxui::Event event) override;
    bool Focusable() const override { return true; }

private:
    using Self = std::shared_ptr<LLMConfigScreen>;

    void mount();
    void run_operation(asio::awaitable<void> operation);
    const backend::ModelInfo* highlighted() const;
    void show_error(std::string text);
    void notify_error(std::string text);
    void notify(std::string text);

    static asio::awaitable<void> initialise(Self self);
    static asio::awaitable<void> load_models(Self self);
    static asio::awaitable<void> edit(Self self, backend::ModelInfo model);
    static asio::awaitable<void> open_form(Self self, EditableModelConfig record);
    static asio::awaitable<void> save(Self self, EditableModelConfig record);
    static asio::awaitable<void> remove(Self self, std::string llm_id, bool ask);
    static asio::awaitable<void> set_defaults(Self self);
    static asio::awaitable<void> close_and_leave(Self self);

    ftxui::Element render_list_area();

    Shell& shell_;
    config::ConfigManager& config_;
    Dismiss<bool> done_;
    ScreenTasks tasks_;
    log::Logger logger_;

    std::shared_ptr<backend::tessal::TessalChatClient> client_;
    std::vector<backend::ModelInfo> models_;
    // Signed in as a framework administrator: the model operations may run.
    bool ready_ = false;
    bool loading_ = true;
    bool loaded_ = false;
    std::string loading_text_;
    std::optional<std::string> error_;
    std::string status_;
    bool changed_ = false;
    bool closing_ = false;
    int selected_ = 0;
    std::optional<runtime::TaskSet::TaskId> operation_;

    ftxui::Component header_;
    ftxui::Component list_;
    ftxui::Component buttons_;
};

} // namespace zelto::app::llm_config
