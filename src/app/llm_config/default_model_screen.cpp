/*
 * Builds the default-model form from a list of models. It has one radio group for models that can
 * call functions or chat and one for embedding models, each headed by a none entry. Options keeps
 * labels and ids in step, so a radio's selected index maps back to a model id. Save turns the two
 * selections into an LLMGlobalSetting and dismisses with it. Escape and cancel dismiss with
 * nothing, and close lets only the first dismissal through.
 */
#include "app/llm_config/default_model_screen.hpp"

#include "app/llm_config/model_list_screen.hpp"
#include "i18n/manager.hpp"
#include "log/manager.hpp"
#include "ui/button.hpp"
#include "ui/centred_box.hpp"
#include "ui/choice.hpp"
#include "ui/focus_container.hpp"
#include "ui/form.hpp"

#include <algorithm>
#include <ftxui/component/component.hpp>
#include <ftxui/component/event.hpp>
#include <ftxui/dom/elements.hpp>

namespace zelto::app::llm_config {

using namespace ftxui;
using i18n::_;

namespace {

constexpr int WIDTH_COLUMNS = 80;
constexpr int MAX_HEIGHT = 30;
// Width of the right-aligned label column, so both radio groups start in the same column.
constexpr int LABEL_WIDTH = 20;

bool has_type(const backend::ModelInfo& model, backend::LLMType type) {
    return std::find(model.llm_type.begin(), model.llm_type.end(), type) != model.llm_type.end();
}

// A choice: its labels and, in the same order, the ids they stand for ("" for none).
struct Options {
    std::vector<std::string> labels;
    std::vector<std::string> ids;
    // An index into labels and ids; 0 is the none entry, so a choice left alone yields nothing.
    int selected = 0;

    // Entry 0 has the none label and an empty id, which chosen() turns into nullopt.
    explicit Options(const std::string& none) {
        labels.push_back(none);
        ids.emplace_back();
    }
    // The label is the id itself, so each model is listed by its key.
    void add(const std::string& id) {
        labels.push_back(id);
        ids.push_back(id);
    }
    // An id that is not in the list leaves the selection unchanged; if ids repeat, the last match
    // wins.
    void select(const std::optional<std::string>& id) {
        if (!id) return;
        for (std::size_t i = 0; i < ids.size(); ++i)
            if (ids[i] == *id) selected = static_cast<int>(i);
    }
    std::optional<std::string> chosen() const {
        // An index out of range, or the none entry, gives nothing.
        if (selected < 0 || selected >= static_cast<int>(ids.size()) || ids[selected].empty())
            return std::nullopt;
        return ids[selected];
    }
};

class DefaultModelImpl : public ComponentBase {
public:
    // models is read only during construction; the radios keep pointers into the Options members,
    // which live as long as this component.
    DefaultModelImpl(Shell& shell, const std::vector<backend::ModelInfo>& models,
                     Dismiss<backend::LLMGlobalSetting> done,
                     const std::optional<backend::LLMGlobalSetting>& chosen)
        : shell_(shell)
        , done_(std::move(done))
        , logger_(log::get_logger("tool.qz_llm_config"))
        , function_(_("（不设置）"))
        , embedding_(_("（不设置）")) {
        // A model with both FUNCTION and CHAT is added once; a model that also embeds appears in
        // both lists.
        for (const auto& model : models) {
            if (has_type(model, backend::LLMType::FUNCTION) ||
                has_type(model, backend::LLMType::CHAT))
                function_.add(model_key(model));
            if (has_type(model, backend::LLMType::EMBEDDING)) embedding_.add(model_key(model));
        }
        // Only ids still listed get preselected; any other choice stays on none.
        if (chosen) {
            function_.select(chosen->function_llm);
            embedding_.select(chosen->embedding_llm);
        }
        build();
    }

    bool Focusable() const override { return true; }

    bool OnEvent(Event event) override {
        // Escape cancels and dismisses with nothing.
        if (event == Event::Escape) {
            close(std::nullopt);
            return true;
        }
        return ComponentBase::OnEvent(event);
    }

    Element Render() override {
        const ui::Stylesheet& sheet = shell_.stylesheet();
        Element body = vbox({
            header_->Render(),
            sheet.lookup({}, {"screen-title"}).apply(text(_("设置默认模型"))) | hcenter,
            text(""),
            form_->Render() | vscroll_indicator | yframe | flex,
            text(""),
            sheet.lookup({}, {"form-hint"})
                .apply(paragraph(
                    _("Function 模型用于智能体的函数调用，Embedding 模型用于向量嵌入。"))),
            hbox({buttons_->Render(), filler()}),
            ui::render_footer({{"esc", _("取消")}}, footer_look(sheet)),
        });
        // The screen is fixed at 80 columns and kept under 30 rows; the form scrolls inside it.
        return sheet.lookup("llm-config-screen")
            .apply(ui::padded(body) | size(WIDTH, EQUAL, WIDTH_COLUMNS) |
                   size(HEIGHT, LESS_THAN, MAX_HEIGHT));
    }

private:
    void build() {
        const ui::Stylesheet& sheet = shell_.stylesheet();
        header_ = tool_header(shell_);
        const ui::FormOptions options{.label_width = LABEL_WIDTH,
                                      .label_align = ui::LabelAlign::Right,
                                      .row_gap = 1,
                                      .label_style = sheet.lookup({}, {"form-label"})};
        // The radios point at labels and selected inside the Options members, so those members
        // must keep their addresses for the component's whole life.
        form_ = ui::Form(
            {{_("Function 模型:"), ui::RadioChoice(&function_.labels, &function_.selected,
                                                   {.layout = ui::Layout::Column})},
             {_("Embedding 模型:"), ui::RadioChoice(&embedding_.labels, &embedding_.selected,
                                                    {.layout = ui::Layout::Column})}},
            options);
        buttons_ = ui::FocusContainer(
            {ui::styled_button(sheet, _("保存"), [this] { save(); }, "save-btn", {"primary"}),
             ui::styled_button(sheet, _("取消"), [this] { close(std::nullopt); }, "cancel-btn",
                         {"default"})},
            ui::Layout::Row);
        Add(ui::FocusContainer({form_, buttons_}));
    }

    // If building the setting throws, a toast shows the error and the form stays open.
    void save() {
        try {
            backend::LLMGlobalSetting setting;
            setting.function_llm = function_.chosen();
            setting.embedding_llm = embedding_.chosen();
            close(setting);
        } catch (const std::exception& e) {
            log::log_exception(logger_, "获取默认模型配置失败", e);
            shell_.toasts().show(_("获取配置失败: {error}", {{"error", e.what()}}),
                                 ui::Toasts::DEFAULT_DURATION, {.error = true});
        }
    }

    // closed_ makes dismissal happen once; a later Escape or button press after closing no longer
    // reaches done_.
    void close(std::optional<backend::LLMGlobalSetting> result) {
        if (closed_) return;
        closed_ = true;
        done_(std::move(result));
    }

    Shell& shell_;
    Dismiss<backend::LLMGlobalSetting> done_;
    log::Logger logger_;
    Options function_;
    Options embedding_;
    bool closed_ = false;
    Component header_, form_, buttons_;
};

} // namespace

// models is taken by value and passed on as a reference that is used only in the constructor.
Component DefaultModelScreen(Shell& shell, std::vector<backend::ModelInfo> models,
                             Dismiss<backend::LLMGlobalSetting> done,
                             std::optional<backend::LLMGlobalSetting> chosen) {
    return std::make_shared<DefaultModelImpl>(shell, models, std::move(done), chosen);
}

} // namespace zelto::app::llm_config
