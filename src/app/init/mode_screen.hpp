#pragma once

// The first screen of `zelto init`: connect to a framework server that exists, or deploy a
// new one on this machine. Each choice opens its screen over this one; Escape and "退出" end
// the application.

#include "app/init/init_context.hpp"

#include <ftxui/component/component_base.hpp>
#include <functional>
#include <string>

namespace zelto::app::init {

// A choice drawn as a bordered box of lines (a heading, an empty line, a description). Its
// text keeps one look whether it has the focus or not; the focus shows in the border.
ftxui::Component ModeOptionButton(std::string label, std::function<void()> on_press,
                                  const ui::Stylesheet& sheet);

ftxui::Component InitializationModeScreen(InitContext& context, Dismiss<bool> done);

} // namespace zelto::app::init
