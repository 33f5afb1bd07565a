#pragma once

// The chat screen's layout: header, output area (with the toasts over it), input area and
// the footer of key bindings. The focus is on the input area or on the output area. The input
// area holds the input line, or a widget put in its place for a while (an MCP confirmation or
// parameter form).

#include "ui/footer.hpp"
#include "ui/scroll_view.hpp"
#include "ui/stylesheet.hpp"
#include "ui/toast.hpp"

#include <ftxui/component/component_base.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zelto::app {

struct ChatLayoutParts {
    ftxui::Component header;
    std::shared_ptr<ui::ScrollView> output;
    ftxui::Component input_line;
    const ui::Toasts* toasts = nullptr; // drawn over the output area
    // The busy line above the input line; none while it is empty.
    std::function<std::string()> busy_text{};
    std::vector<ui::KeyBinding> bindings;
    // The footer's keys as they act now, when they change with the state; `bindings` else.
    std::function<std::vector<ui::KeyBinding>()> current_bindings{};
};

class ChatLayout : public ftxui::ComponentBase {
public:
    ChatLayout(ChatLayoutParts parts, const ui::Stylesheet& sheet);

    // The input area shows `widget` instead of the input line, until restore_input_line().
    void replace_input_area(ftxui::Component widget);
    void restore_input_line();
    const ftxui::Component& input_area() const { return input_area_; }

    bool input_focused() const { return input_focused_; }
    void focus_input() { input_focused_ = true; }
    void focus_output() { input_focused_ = false; }

    ftxui::Component ActiveChild() override;
    bool Focusable() const override { return true; }
    bool OnEvent(ftxui::Event event) override;
    ftxui::Element Render() override;

private:
    ChatLayoutParts parts_;
    ftxui::Component input_area_;
    bool input_focused_ = true;
    ui::Style output_style_;
    ui::Style input_line_style_; // the input area's look with the input line ("normal-mode")
    ui::Style replaced_style_;   // and with a widget in its place ("mcp-mode")
    ui::Style busy_style_;
    ui::FooterLook footer_look_;
};

} // namespace zelto::app
