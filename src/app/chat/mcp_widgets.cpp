/*
 * Builds the two widgets that stand in for the input line during a waiting MCP step. ConfirmImpl
 * shows the tool name, the risk and two buttons, and turns keys into a MCPConfirmResult.
 * ParameterImpl shows one text field per parameter the event lacks, plus submit and cancel
 * buttons, and turns them into a MCPParameterResult. Both copy the event's conversation id into
 * every result and only hand it to the post callback. risk_look and missing_parameters read the
 * event's JSON content to choose the risk class and the field list, and framed, button_row and
 * wrapped_line give both widgets the same layout.
 */
#include "app/chat/mcp_widgets.hpp"

#include "backend/tessal/mcp_tags.hpp"
#include "i18n/manager.hpp"
#include "platform/text.hpp"
#include "ui/button.hpp"
#include "ui/sanitize.hpp"
#include "ui/text.hpp"
#include "ui/text_field.hpp"
#include "ui/viewport.hpp"

#include <ftxui/component/event.hpp>
#include <ftxui/dom/elements.hpp>
#include <memory>

namespace zelto::app {

using namespace ftxui;
using backend::tessal::TessalStreamEvent;
using i18n::_;

namespace {

using ButtonPtr = std::shared_ptr<ui::Button>;

// Untrusted text on as many rows as it needs: a long tool name is shown whole.
Element wrapped_line(std::string line, const ui::Style& style) {
    // A width of zero or less, before the first layout, wraps at 80 columns. Each wrapped piece
    // becomes its own text row.
    return ui::width_adaptive(
        [line = std::move(line), style](int width) {
            Elements rows;
            for (auto& row : ui::wrap(line, width > 0 ? width : 80))
                rows.push_back(text(std::move(row)));
            return style.apply(vbox(std::move(rows)));
        },
        80);
}

ButtonPtr make_button(std::string label, std::function<void()> press, const char* id,
                      const char* variant, const ui::Stylesheet& sheet) {
    // Every button carries the class "mcp-button" plus its variant, for example "button-error".
    return ui::styled_button(sheet, std::move(label), std::move(press), id,
                             {"mcp-button", variant});
}

Element button_row(const ButtonPtr& first, const ButtonPtr& second, const ui::Style& style) {
    // The filler pushes both buttons to the left edge.
    return style.apply(hbox({first->Render(), text("  "), second->Render(), filler()}));
}

// The widget's look around its content, one column in as the input line's text is.
Element framed(const ui::Style& look, const ui::Style& content, Element inner) {
    return look.apply(content.apply(hbox({text(" "), std::move(inner) | flex})));
}

// ---- confirmation -------------------------------------------------------------------------

class ConfirmImpl : public ComponentBase {
public:
    // typing_at_ is declared after now_, so now_ already holds the clock (or the steady-clock
    // default) when typing_at_ reads it. Reordering the fields would break that.
    ConfirmImpl(const TessalStreamEvent& event, std::string id, const ui::Stylesheet& sheet,
                std::function<void(MCPConfirmResult)> post, WidgetClock now)
        : conversation_id_(event.get_conversation_id())
        , post_(std::move(post))
        , now_(now ? std::move(now) : WidgetClock([] { return std::chrono::steady_clock::now(); }))
        , typing_at_(now_())
        , look_(sheet.lookup(id))
        , content_(sheet.lookup({}, {"mcp-content"}))
        , buttons_style_(sheet.lookup({}, {"confirm-buttons"}))
        , keys_style_(sheet.lookup({}, {"confirm-keys"}))
        , hint_style_(sheet.lookup({}, {"confirm-hint"})) {
        const RiskLook risk = risk_look(event);
        info_ = std::string(backend::tessal::MCPEmojis::INIT) + " " +
                ui::display_name(event.get_step_name()) + " " + risk.display;
        // The risk value names a style class, so "high" looks up "risk-high".
        info_style_ = sheet.lookup({}, {"confirm-info", "risk-" + risk.value});
        yes_ = make_button(
            _("✓ 确认"), [this] { answer(true); }, "mcp-confirm-yes", "button-success", sheet);
        no_ = make_button(
            _("✗ 取消"), [this] { answer(false); }, "mcp-confirm-no", "button-error", sheet);
        Add(yes_);
        Add(no_);
        // A risk that is not known to be low or medium asks for a deliberate "y": Enter
        // alone lands on the refusal.
        guarded_ = risk.value != backend::tessal::MCPRiskLevels::LOW &&
                   risk.value != backend::tessal::MCPRiskLevels::MEDIUM;
        if (guarded_) selected_ = 1;
    }

    bool Focusable() const override { return true; }

    // With a low or medium risk no button has the focus until Tab gives it one.
    Component ActiveChild() override {
        // -1 means no button has the focus.
        if (selected_ < 0) return nullptr;
        return children_[static_cast<std::size_t>(selected_)];
    }

    bool OnEvent(Event event) override {
        // Mouse events are left to the application entirely, and keys count only while the widget
        // is focused.
        if (event.is_mouse() || !Focused()) return false;
        // Example: the widget is made at t=0 and a character at 300 ms is swallowed and restarts
        // the guard. A character at 700 ms is swallowed as well, and a key at 900 ms is read.
        // Other keys inside the window are swallowed without restarting it.
        if (now_() - typing_at_ < TYPE_AHEAD_GUARD) {
            // Typed for the input line, not read as a question to answer. Typing on keeps
            // the guard up: the "y" of "why" is part of a word.
            if (event.is_character() || event == Event::Return) stray_key();
            return true;
        }
        // "y" confirms whichever button has the focus.
        if (event == Event::Character('y')) return answer(true);
        if (event == Event::Character('n') || event == Event::Escape) return answer(false);
        if (event == Event::Return) {
            // Enter presses the focused button first, so a guarded widget refuses. With no focused
            // button, or if the button declines the key, Enter confirms.
            if (auto button = ActiveChild(); button && button->OnEvent(event)) return true;
            return answer(true);
        }
        if (event == Event::Tab || event == Event::TabReverse) {
            const int count = static_cast<int>(children_.size());
            if (selected_ < 0)
                selected_ = event == Event::Tab ? 0 : count - 1;
            else
                selected_ = (selected_ + (event == Event::Tab ? 1 : count - 1)) % count;
            return true;
        }
        // Any other key goes to the focused button.
        if (auto button = ActiveChild(); button && button->OnEvent(event)) return true;
        if (event.is_character()) {
            stray_key();
            return true;
        }
        // Unhandled non-character keys go back to the application.
        return false;
    }

    Element Render() override {
        Elements rows{wrapped_line(info_, info_style_), button_row(yes_, no_, buttons_style_)};
        // After a stray key the short hint replaces the key line until an answer clears it.
        if (hint_shown_)
            rows.push_back(wrapped_line(_("y: confirm · n: refuse"), hint_style_));
        else
            rows.push_back(wrapped_line(
                guarded_ ? _("y: confirm · n/Esc: refuse · Tab: next button · Enter: press it")
                         : _("y/Enter: confirm · n/Esc: refuse · Tab: next button"),
                keys_style_));
        return framed(look_, content_, vbox(std::move(rows)));
    }

private:
    // A key that answers nothing names the keys that do, and starts the guard again.
    void stray_key() {
        hint_shown_ = true;
        typing_at_ = now_();
    }

    bool answer(bool confirmed) {
        // Answering does not remove the widget, so every later press posts again.
        hint_shown_ = false;
        post_(MCPConfirmResult{confirmed, conversation_id_});
        return true;
    }

    std::string conversation_id_;
    std::function<void(MCPConfirmResult)> post_;
    WidgetClock now_;
    // When the widget was made or the last key that answers nothing came.
    std::chrono::steady_clock::time_point typing_at_;
    std::string info_;
    ui::Style info_style_;
    ui::Style look_;
    ui::Style content_;
    ui::Style buttons_style_;
    ui::Style keys_style_;
    ui::Style hint_style_;
    ButtonPtr yes_;
    ButtonPtr no_;
    int selected_ = -1;
    bool guarded_ = false;
    bool hint_shown_ = false;
};

// ---- parameters ---------------------------------------------------------------------------

class ParameterImpl : public ComponentBase {
public:
    ParameterImpl(const TessalStreamEvent& event, std::string id, const ui::Stylesheet& sheet,
                  std::function<void(MCPParameterResult)> post)
        : conversation_id_(event.get_conversation_id())
        , post_(std::move(post))
        , tool_(std::string(backend::tessal::MCPEmojis::INIT) + " " +
                ui::display_name(event.get_step_name()))
        , look_(sheet.lookup(id))
        , content_(sheet.lookup({}, {"mcp-content"}))
        , header_style_(sheet.lookup({}, {"param-header"}))
        , tool_style_(sheet.lookup({}, {"param-tool"}))
        , buttons_style_(sheet.lookup({}, {"param-buttons"})) {
        // With no missing parameters the form has only the two buttons.
        const std::vector<std::string> names = missing_parameters(event);
        // The fields write into these: no reallocation once the fields exist.
        values_.resize(names.size());
        for (std::size_t i = 0; i < names.size(); ++i) {
            // Each field's style uses an id per parameter, for example "param_path", along with
            // the compact input class.
            const std::string field_id = "param_" + names[i];
            auto field = ui::TextField(
                &values_[i],
                {.placeholder = _("请输入 {param_name}",
                                  {{"param_name", ui::display_name(names[i])}}),
                 .style = sheet.lookup(field_id, {"param-input-compact"})});
            // fields_[i] and values_[i] share the index i, which submit relies on.
            fields_.emplace_back(names[i], field);
            Add(field);
        }
        submit_ = make_button(
            _("✓ 提交"), [this] { submit(); }, "mcp-param-submit", "button-success", sheet);
        cancel_ = make_button(
            _("✗ 取消"), [this] { cancel(); }, "mcp-param-cancel", "button-error", sheet);
        // Children are the fields at 0..n-1, then submit at n and cancel at n+1, so children_ is
        // never empty and selected_ always indexes it.
        Add(submit_);
        Add(cancel_);
    }

    bool Focusable() const override { return true; }
    Component ActiveChild() override { return children_[selected_]; }

    bool OnEvent(Event event) override {
        if (event.is_mouse() || !Focused()) return false;
        // The focused child sees the key first, so keys a field or button uses never move the
        // focus.
        if (ActiveChild()->OnEvent(event)) return true;
        const std::size_t last = children_.size() - 1;
        // The index is clamped at both ends: with one field, last is 2, and Down on 2 stays on 2.
        if (event == Event::ArrowDown) return move_to(selected_ < last ? selected_ + 1 : last);
        if (event == Event::ArrowUp) return move_to(selected_ > 0 ? selected_ - 1 : 0);
        if (event == Event::Tab) {
            if (selected_ < last) return move_to(selected_ + 1);
            // Past the last control Tab is the application's again; coming back starts over.
            selected_ = 0;
            return false;
        }
        // Shift+Tab on the first control leaves selected_ unchanged and returns the key to the
        // application.
        if (event == Event::TabReverse && selected_ > 0) return move_to(selected_ - 1);
        return false;
    }

    Element Render() override {
        Elements rows{
            header_style_.apply(text(_("📝 参数输入"))),
            wrapped_line(tool_, tool_style_),
        };
        for (const auto& [name, field] : fields_)
            rows.push_back(field->Render());
        rows.push_back(button_row(submit_, cancel_, buttons_style_));
        return framed(look_, content_, vbox(std::move(rows)));
    }

private:
    bool move_to(std::size_t index) {
        selected_ = index;
        return true;
    }

    // Values are trimmed, and empty ones are left out. Fields x="  a " and y="" give [("x","a")],
    // so y has no key in the answer.
    void submit() {
        MCPParameterValues entered;
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            std::string value(platform::trim(values_[i]));
            if (!value.empty()) entered.emplace_back(fields_[i].first, std::move(value));
        }
        post_(MCPParameterResult{std::move(entered), conversation_id_});
    }

    // nullopt marks the cancel, which the exchange turns into an empty parameter object.
    void cancel() { post_(MCPParameterResult{std::nullopt, conversation_id_}); }

    std::string conversation_id_;
    std::function<void(MCPParameterResult)> post_;
    std::string tool_;
    ui::Style look_;
    ui::Style content_;
    ui::Style header_style_;
    ui::Style tool_style_;
    ui::Style buttons_style_;
    std::vector<std::string> values_;
    std::vector<std::pair<std::string, Component>> fields_;
    ButtonPtr submit_;
    ButtonPtr cancel_;
    std::size_t selected_ = 0;
};

} // namespace

RiskLook risk_look(const TessalStreamEvent& event) {
    const auto& content = event.get_content();
    auto risk = content.find("risk");
    // A missing or non-string "risk" is treated as unknown.
    std::string value = risk != content.end() && risk->is_string()
                            ? risk->get<std::string>()
                            : std::string(backend::tessal::MCPRiskLevels::UNKNOWN);
    std::string display = backend::tessal::MCPRiskLevels::get_risk_display(value);
    return {std::move(value), std::move(display)};
}

std::vector<std::string> missing_parameters(const TessalStreamEvent& event) {
    std::vector<std::string> names;
    const auto& content = event.get_content();
    auto params = content.find("params");
    // A missing or non-object "params" gives no fields.
    if (params == content.end() || !params->is_object()) return names;
    for (const auto& [name, value] : params->items())
        if (value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty()))
            names.push_back(name);
    return names;
}

Component MCPConfirmWidget(const TessalStreamEvent& event, std::string widget_id,
                           const ui::Stylesheet& sheet,
                           std::function<void(MCPConfirmResult)> post, WidgetClock now) {
    // The widget id selects the stylesheet rule for the widget's outer look.
    return std::make_shared<ConfirmImpl>(event, std::move(widget_id), sheet, std::move(post),
                                         std::move(now));
}

Component MCPParameterWidget(const TessalStreamEvent& event, std::string widget_id,
                             const ui::Stylesheet& sheet,
                             std::function<void(MCPParameterResult)> post) {
    return std::make_shared<ParameterImpl>(event, std::move(widget_id), sheet, std::move(post));
}

} // namespace zelto::app
