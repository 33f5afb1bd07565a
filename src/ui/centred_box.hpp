#pragma once

// An element placed in the middle of the space it is given, sized as a share of that space
// with an upper bound: a dialog box that takes 70% of the width, at most 80 columns.

#include <ftxui/dom/elements.hpp>

namespace zelto::ui {

struct BoxShare {
    int width_percent = 100;
    int max_width = 0; // 0: no bound
    // 0: as high as the element asks, within the space.
    int height_percent = 0;
    int max_height = 0; // 0: no bound
};

ftxui::Element centred_box(ftxui::Element element, BoxShare share);

// `element`, taking the width it is given, with a blank column on either side: the air
// between a box's border and what it holds.
ftxui::Element padded(ftxui::Element element);

} // namespace zelto::ui
