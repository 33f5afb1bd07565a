#pragma once

// An element that fills the box its parent gives it and is built for that box's size:
// `build(width, height)` runs at layout time, so a scrolling view can build elements for
// just the rows it shows.

#include <ftxui/dom/elements.hpp>
#include <functional>

namespace zelto::ui {

ftxui::Element viewport(std::function<ftxui::Element(int width, int height)> build);

} // namespace zelto::ui
