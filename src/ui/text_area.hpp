#pragma once

// A multi-line text editor of a fixed height: FTXUI's input in its multi-line mode (Enter
// starts a new line), with our pastes inserted at the cursor as text. The caller holds the
// value; `on_change` runs after every edit.

#include <ftxui/component/component_base.hpp>
#include <functional>
#include <string>

namespace zelto::ui {

struct TextAreaOptions {
    int height = 5;
    std::function<void()> on_change{};
};

ftxui::Component TextArea(std::string* value, TextAreaOptions options = {});

} // namespace zelto::ui
