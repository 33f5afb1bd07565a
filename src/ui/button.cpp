/*
 * Key events reach press() only while the button is focused. press() does nothing when the button
 * is disabled or has no callback, so a call from code obeys the same rule as a key.
 */
#include "ui/button.hpp"

#include <ftxui/component/event.hpp>
#include <ftxui/dom/elements.hpp>

namespace zelto::ui {

using namespace ftxui;

Button::Button(std::string label, std::function<void()> on_press, ButtonOptions options)
    : label_(std::move(label))
    , on_press_(std::move(on_press))
    , options_(std::move(options)) {}

void Button::press() {
    if (enabled_ && on_press_) on_press_();
}

bool Button::OnEvent(Event event) {
    if (!Focused()) return false;
    if (event == Event::Return || event == Event::Character(' ')) {
        press();
        return true;
    }
    return false;
}

Element Button::Render() {
    Element label = text(" " + label_ + " ");
    // A disabled button returns before the focus styling, so it never gets the focus decorator.
    if (!enabled_) return options_.style.apply(label) | dim;
    if (Focused()) label = label | inverted | bold | focus;
    return options_.style.apply(label);
}

std::shared_ptr<Button> styled_button(const Stylesheet& sheet, std::string label,
                                      std::function<void()> on_press, std::string id,
                                      std::vector<std::string> classes) {
    // The style is looked up once and stored by value, so later stylesheet changes do not reach
    // this button.
    Style style = sheet.lookup(id, classes);
    return std::make_shared<Button>(std::move(label), std::move(on_press),
                                    ButtonOptions{std::move(id), std::move(classes), style});
}

} // namespace zelto::ui
