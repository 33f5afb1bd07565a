#pragma once

// A push button: Enter or Space presses it while it has the focus. Its label is shown
// between spaces; the focused button is drawn inverted. A disabled button is drawn dim,
// cannot take the focus and ignores presses.

#include "ui/stylesheet.hpp"

#include <ftxui/component/component_base.hpp>
#include <functional>
#include <string>
#include <vector>

namespace zelto::ui {

struct ButtonOptions {
    std::string id;
    std::vector<std::string> classes;
    Style style;
};

class Button : public ftxui::ComponentBase {
public:
    Button(std::string label, std::function<void()> on_press, ButtonOptions options = {});

    const std::string& id() const { return options_.id; }
    const std::string& label() const { return label_; }
    void press();
    void set_label(std::string label) { label_ = std::move(label); }
    void set_enabled(bool enabled) { enabled_ = enabled; }
    bool enabled() const { return enabled_; }

    ftxui::Element Render() override;
    bool OnEvent(ftxui::Event event) override;
    bool Focusable() const override { return enabled_; }

private:
    std::string label_;
    std::function<void()> on_press_;
    ButtonOptions options_;
    bool enabled_ = true;
};

// A button styled by the stylesheet's rules for its id and classes.
std::shared_ptr<Button> styled_button(const Stylesheet& sheet, std::string label,
                                      std::function<void()> on_press, std::string id,
                                      std::vector<std::string> classes = {});

} // namespace zelto::ui
