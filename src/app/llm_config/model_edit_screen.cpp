/*
 * Builds the model form as one component. The constructor copies the record into text and flag
 * buffers that the fields edit in place, build lays the sections out in one focus container, and
 * Save turns the buffers back into a record after checking the id, both lengths and the JSON. The
 * JSON status line is recomputed on each change in the text area. Save, Delete, Cancel and Escape
 * all finish through close, which calls the completion callback at most once.
 */
#include "app/llm_config/model_edit_screen.hpp"

#include "app/llm_config/model_list_screen.hpp"
#include "i18n/manager.hpp"
#include "log/manager.hpp"
#include "platform/text.hpp"
#include "ui/button.hpp"
#include "ui/centred_box.hpp"
#include "ui/choice.hpp"
#include "ui/focus_container.hpp"
#include "ui/form.hpp"
#include "ui/sanitize.hpp"
#include "ui/text_area.hpp"
#include "ui/text_field.hpp"

#include <ftxui/component/component.hpp>
#include <ftxui/component/event.hpp>
#include <ftxui/dom/elements.hpp>

namespace zelto::app::llm_config {

using namespace ftxui;
using i18n::_;
using i18n::N_;

namespace {

constexpr int LABEL_WIDTH = 16;
constexpr int SHORT_INPUT_WIDTH = 30;
// The editor's rows inside its border: twelve in all.
constexpr int JSON_EDITOR_ROWS = 10;
// Upper bound on the form's width in columns; the form flexes below it on a narrow terminal.
constexpr int MAX_WIDTH = 120;

// The radio choice stores an index into this list in provider_, so its order must match
// provider_labels_.
const std::vector<backend::LLMProvider> PROVIDERS = {
    backend::LLMProvider::OPENAI, backend::LLMProvider::OLLAMA, backend::LLMProvider::TEI};

std::string trimmed(const std::string& text) {
    return std::string(platform::trim(text));
}

class ModelEditImpl : public ComponentBase {
public:
    // The lengths become decimal text, e.g. 128000 becomes "128000", so they can be edited as
    // fields and parsed again on save.
    ModelEditImpl(Shell& shell, EditableModelConfig record, Dismiss<EditableModelConfig> done)
        : shell_(shell)
        , original_(std::move(record))
        , done_(std::move(done))
        , logger_(log::get_logger("tool.qz_llm_config"))
        , llm_id_(original_.llm_id)
        , description_(original_.llm_description)
        , has_chat_(original_.has_chat)
        , has_function_(original_.has_function)
        , has_embedding_(original_.has_embedding)
        , has_vision_(original_.has_vision)
        , has_thinking_(original_.has_thinking)
        , base_url_(original_.base_url)
        , api_key_(original_.api_key)
        , model_name_(original_.model_name)
        , ctx_length_(std::to_string(original_.ctx_length))
        , max_tokens_(std::to_string(original_.max_tokens))
        , extra_data_(original_.extra_data_json) {
        // A provider missing from PROVIDERS leaves provider_ at 0, so the choice shows the first
        // entry.
        for (std::size_t i = 0; i < PROVIDERS.size(); ++i)
            if (PROVIDERS[i] == original_.provider) provider_ = static_cast<int>(i);
        build();
        // Called once here so the status line matches the starting text before any edit.
        update_json_status();
    }

    bool Focusable() const override { return true; }

    bool OnEvent(Event event) override {
        // Escape cancels with no result, the same as the Cancel button, and does not reach the
        // children.
        if (event == Event::Escape) {
            close(std::nullopt);
            return true;
        }
        return ComponentBase::OnEvent(event);
    }

    Element Render() override {
        const ui::Stylesheet& sheet = shell_.stylesheet();
        const ui::Style section = sheet.lookup({}, {"form-section"});
        // The id is sanitized before it is drawn as terminal text.
        const std::string title =
            original_.is_new
                ? _("新建模型")
                : _("编辑模型: {id}", {{"id", ui::sanitize_for_terminal(original_.llm_id)}});
        // The style follows json_error_, which update_json_status keeps in step with the text.
        const ui::Style status_style =
            sheet.lookup({}, {json_error_ ? "json-invalid" : "json-valid"});
        Elements rows{
            section.apply(text(_("基本信息"))),
            basic_->Render(),
            text(""),
            section.apply(text(_("模型能力"))),
            abilities_->Render(),
            text(""),
            section.apply(text(_("API 配置"))),
            api_->Render(),
            text(""),
            section.apply(text(_("参数配置"))),
            parameters_->Render(),
            text(""),
            section.apply(text(_("扩展配置 (JSON)"))),
            status_style.apply(paragraph(ui::sanitize_for_terminal(json_status_))),
            json_editor_->Render(),
        };
        // yframe with a scroll indicator lets the sections scroll when they are taller than the
        // screen, while the header, buttons and footer stay in place.
        Element form = vbox(std::move(rows)) | vscroll_indicator | yframe | flex;
        Element body = vbox({
            header_->Render(),
            sheet.lookup({}, {"screen-title"}).apply(text(title)) | hcenter,
            form,
            hbox({buttons_->Render(), filler()}),
            ui::render_footer({{"esc", _("取消")}}, footer_look(sheet)),
        });
        return sheet.lookup("llm-config-screen")
            .apply(ui::padded(body) | size(WIDTH, LESS_THAN, MAX_WIDTH) | flex);
    }

private:
    void build() {
        const ui::Stylesheet& sheet = shell_.stylesheet();
        const ui::FormOptions form{.label_width = LABEL_WIDTH,
                                   .label_align = ui::LabelAlign::Right,
                                   .label_style = sheet.lookup({}, {"form-label"})};
        // Every text field shares the settings-input style; the two length fields get
        // SHORT_INPUT_WIDTH and all others pass width 0.
        auto field = [&](std::string* value, std::string placeholder, bool masked, int width) {
            return ui::TextField(value, {.placeholder = std::move(placeholder),
                                         .masked = masked,
                                         .width = width,
                                         .style = sheet.lookup({}, {"settings-input"})});
        };
        header_ = tool_header(shell_);
        // The id row gets llm_id_error_ as its error text, which collect_and_close sets when the
        // id is empty.
        basic_ = ui::Form(
            {{_("模型 ID:"), field(&llm_id_, _("唯一标识符，如 gpt-4o"), false, 0), &llm_id_error_},
             {_("描述:"), field(&description_, _("模型描述信息"), false, 0)}},
            form);
        // Two columns between the boxes, so that each caption stays with its box.
        auto spaced = [](Component box) {
            return Renderer(box, [box] { return hbox({box->Render(), text("  ")}); });
        };
        const Components box_list{spaced(ui::Checkbox("Chat", &has_chat_)),
                                  spaced(ui::Checkbox("Function", &has_function_)),
                                  spaced(ui::Checkbox("Embedding", &has_embedding_)),
                                  spaced(ui::Checkbox("Vision", &has_vision_)),
                                  spaced(ui::Checkbox("Thinking", &has_thinking_))};
        // In a flow, so that the boxes take a second row on a narrow screen instead of being cut.
        auto boxes = Renderer(ui::FocusContainer(box_list, ui::Layout::Row), [box_list] {
            Elements items;
            for (const auto& box : box_list)
                items.push_back(box->Render());
            return hflow(std::move(items));
        });
        abilities_ = ui::Form({{_("类型:"), boxes}}, form);
        // Writes the chosen index into provider_, which collect_and_close maps back through
        // PROVIDERS.
        auto provider = ui::RadioChoice(&provider_labels_, &provider_, {.layout = ui::Layout::Row});
        api_ = ui::Form(
            {{_("提供商:"), provider},
             {_("API 端点:"),
              field(&base_url_, _("如 {url}", {{"url", "http://localhost:11434/v1"}}), false, 0)},
             {_("API 密钥:"), field(&api_key_, _("可选"), true, 0)},
             {_("模型名称:"), field(&model_name_, _("用于调用 API 的模型名称"), false, 0)}},
            form);
        // The placeholders show the defaults that a blank field falls back to on save.
        parameters_ =
            ui::Form({{_("上下文长度:"), field(&ctx_length_, "128000", false, SHORT_INPUT_WIDTH),
                       &ctx_length_error_},
                      {_("最大输出:"), field(&max_tokens_, "8192", false, SHORT_INPUT_WIDTH),
                       &max_tokens_error_}},
                     form);
        // on_change recomputes the status line on every change, so an error shows while typing.
        json_editor_ = ui::TextArea(&extra_data_, {.height = JSON_EDITOR_ROWS,
                                                   .on_change = [this] { update_json_status(); }});
        Components buttons{
            ui::styled_button(sheet, _("保存"), [this] { save(); }, "save-btn", {"primary"})};
        // Delete is offered only for an existing model, and it names the id the form opened with,
        // not what the id field now holds.
        if (!original_.is_new)
            buttons.push_back(ui::styled_button(sheet, _("删除"),
                                          [this] { close(deletion_request(original_.llm_id)); },
                                          "delete-btn", {"error"}));
        buttons.push_back(ui::styled_button(sheet, _("取消"), [this] { close(std::nullopt); },
                                      "cancel-btn", {"default"}));
        buttons_ = ui::FocusContainer(std::move(buttons), ui::Layout::Row);
        // Focus moves through the sections in this order, top to bottom, ending at the buttons.
        Add(ui::FocusContainer({basic_, abilities_, api_, parameters_, json_editor_, buttons_}));
    }

    void update_json_status() {
        // json_status returns (message, is error), unpacked into the two members.
        std::tie(json_status_, json_error_) = json_status(extra_data_);
        shell_.request_redraw();
    }

    void notify_error(std::string text) {
        shell_.toasts().show(std::move(text), ui::Toasts::DEFAULT_DURATION, {.error = true});
    }

    // A length field: blank gives `fallback`; anything but a whole number is refused.
    std::optional<long> length(const std::string& text, long fallback, std::string* error,
                               std::string_view message) {
        // Cleared first so an earlier refusal's text goes away once the field is fixed.
        error->clear();
        // E.g. blank context length gives 128000; "12k" gives nothing and the translated message
        // in *error.
        if (trimmed(text).empty()) return fallback;
        if (auto number = whole_number(text)) return number;
        *error = _(message);
        return std::nullopt;
    }

    void save() {
        try {
            // Anything collect_and_close throws, e.g. std::out_of_range from PROVIDERS.at, is
            // logged and shown, and the form stays open.
            collect_and_close();
        } catch (const std::exception& e) {
            log::log_exception(logger_, "收集配置失败", e);
            notify_error(_("收集配置失败: {error}", {{"error", e.what()}}));
        }
    }

    void collect_and_close() {
        // A fresh record: of the original only is_new is carried over, every other field is taken
        // from the buffers.
        EditableModelConfig record;
        record.is_new = original_.is_new;
        record.llm_id = trimmed(llm_id_);
        record.llm_description = trimmed(description_);
        record.base_url = trimmed(base_url_);
        record.api_key = trimmed(api_key_);
        record.model_name = trimmed(model_name_);
        record.has_chat = has_chat_;
        record.has_function = has_function_;
        record.has_embedding = has_embedding_;
        record.has_vision = has_vision_;
        record.has_thinking = has_thinking_;
        record.provider = PROVIDERS.at(static_cast<std::size_t>(provider_));
        // Cleared before the check so a fixed id drops the earlier error.
        llm_id_error_.clear();
        if (record.llm_id.empty()) {
            llm_id_error_ = _("模型 ID 不能为空");
            notify_error(llm_id_error_);
            return;
        }
        // Both lengths are parsed before either is reported, so each field gets its own error; the
        // notification names the context length first when both fail.
        const auto ctx_length = length(ctx_length_, DEFAULT_LLM_CTX_LENGTH, &ctx_length_error_,
                                       N_("上下文长度必须是整数"));
        const auto max_tokens =
            length(max_tokens_, DEFAULT_MAX_TOKENS, &max_tokens_error_, N_("最大输出必须是整数"));
        if (!ctx_length || !max_tokens) {
            notify_error(!ctx_length ? ctx_length_error_ : max_tokens_error_);
            return;
        }
        record.ctx_length = *ctx_length;
        record.max_tokens = *max_tokens;
        const std::string json_text = trimmed(extra_data_);
        // Blank extra data is stored as "{}", so validation below only sees non-blank text.
        record.extra_data_json = json_text.empty() ? "{}" : json_text;
        // Checked again here because Save can be pressed while the status line shows an error.
        const auto [valid, message] = record.validate_extra_data_json();
        if (!valid) {
            notify_error(_("JSON 格式错误: {error}", {{"error", message}}));
            return;
        }
        close(std::move(record));
    }

    void close(std::optional<EditableModelConfig> result) {
        // closed_ keeps completion to a single call, e.g. when Escape arrives after Save already
        // closed the form.
        if (closed_) return;
        closed_ = true;
        done_(std::move(result));
    }

    Shell& shell_;
    EditableModelConfig original_;
    Dismiss<EditableModelConfig> done_;
    log::Logger logger_;
    bool closed_ = false;

    std::string llm_id_, description_;
    bool has_chat_, has_function_, has_embedding_, has_vision_, has_thinking_;
    std::vector<std::string> provider_labels_{"OpenAI", "Ollama", "TEI"};
    int provider_ = 0;
    std::string base_url_, api_key_, model_name_, ctx_length_, max_tokens_, extra_data_;
    std::string llm_id_error_, ctx_length_error_, max_tokens_error_;
    std::string json_status_;
    bool json_error_ = false;

    Component header_, basic_, abilities_, api_, parameters_, json_editor_, buttons_;
};

} // namespace

std::optional<long> whole_number(std::string_view text) {
    // Any text the platform parser rejects gives nothing.
    return platform::parse_number<long>(text);
}

std::pair<std::string, bool> json_status(const std::string& json_text) {
    // Validation is a member of the record, so a scratch record carries the text.
    EditableModelConfig probe;
    probe.extra_data_json = json_text;
    // Blank text is reported as no error, matching validate_extra_data_json's rule that blank is
    // valid.
    if (platform::trim(json_text).empty()) return {_("空（将使用 null）"), false};
    const auto [valid, message] = probe.validate_extra_data_json();
    if (valid) return {_("✓ JSON 格式正确"), false};
    return {_("✗ JSON 错误: {error}", {{"error", message}}), true};
}

Component ModelEditScreen(Shell& shell, EditableModelConfig record,
                          Dismiss<EditableModelConfig> done) {
    // The form is built as a shared pointer, since an ftxui Component is a shared_ptr to
    // ComponentBase.
    return std::make_shared<ModelEditImpl>(shell, std::move(record), std::move(done));
}

} // namespace zelto::app::llm_config
