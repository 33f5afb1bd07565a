#pragma once

// A list of configuration errors under a title, closed with "确定" (or Escape).

#include "app/shell/shell.hpp"

#include <ftxui/component/component_base.hpp>
#include <string>
#include <variant>
#include <vector>

namespace zelto::app::init {

// An empty title reads "错误". The messages may be untrusted.
ftxui::Component ErrorMessageScreen(std::string title, std::vector<std::string> messages,
                                    Dismiss<std::monostate> done,
                                    const ui::Stylesheet& sheet = ui::Stylesheet::defaults());

} // namespace zelto::app::init
