#pragma once

// Elements built at layout time for the size they are given.

#include <ftxui/dom/elements.hpp>
#include <functional>

namespace zelto::ui {

// Fills the box its parent gives it; `build(width, height)` runs for that box, so a
// scrolling view can build elements for just the rows it shows.
ftxui::Element viewport(std::function<ftxui::Element(int width, int height)> build);

// An element built for the width it is given: `build(width)` runs again whenever the width
// changes, and the layout runs again when that changes the height. Before the first layout
// the width counts as `unsized_width`. It asks for no width of its own and takes what its
// parent offers.
ftxui::Element width_adaptive(std::function<ftxui::Element(int width)> build, int unsized_width);

// `element` laid out at its own size but drawn only inside the box its parent gives it, which
// may be smaller: containers may shrink it. A wide character that the right edge would cut in
// half is left out; drawn, it would cover the cell beyond the edge.
ftxui::Element clip(ftxui::Element element);

} // namespace zelto::ui
