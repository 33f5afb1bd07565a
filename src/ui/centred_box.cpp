/*
 * Gives the child a centred sub-box of the space this node receives. The width is a percentage of
 * that space, capped by max_width. The height is either a percentage or the child's own minimum
 * height. The leftover space is split evenly on both sides.
 */
#include "ui/centred_box.hpp"

#include <algorithm>
#include <ftxui/dom/node.hpp>

namespace zelto::ui {

namespace {

using namespace ftxui;

int share_of(int space, int percent, int bound) {
    // Integer division rounds down, so 70% of 101 columns is 70. A bound of 0 or less means no
    // bound.
    const int size = space * percent / 100;
    return bound > 0 ? std::min(size, bound) : size;
}

class CentredBox : public Node {
public:
    CentredBox(Element child, BoxShare share)
        : Node({std::move(child)})
        , share_(share) {}

    void ComputeRequirement() override {
        children_[0]->ComputeRequirement();
        requirement_ = children_[0]->requirement();
        // It takes whatever it is given and places the child inside.
        requirement_.flex_grow_x = requirement_.flex_grow_y = 1;
        requirement_.flex_shrink_x = requirement_.flex_shrink_y = 1;
    }

    void SetBox(Box box) override {
        Node::SetBox(box);
        const int space_x = box.x_max - box.x_min + 1;
        const int space_y = box.y_max - box.y_min + 1;
        // The width is at least one column, even when the percentage of a narrow space rounds to
        // 0.
        const int width = std::max(1, share_of(space_x, share_.width_percent, share_.max_width));
        const Requirement& asked = children_[0]->requirement();
        const int height =
            share_.height_percent > 0
                ? share_of(space_y, share_.height_percent, share_.max_height)
                : std::min(asked.min_y, share_.max_height > 0 ? share_.max_height : space_y);
        Box inner;
        inner.x_min = box.x_min + (space_x - width) / 2;
        inner.x_max = inner.x_min + width - 1;
        // The height is clamped to 1..space_y so the child never spills out of the box. With 10
        // rows and a height of 4, the child starts 3 rows down and ends on row 6.
        inner.y_min = box.y_min + std::max(0, space_y - std::max(1, height)) / 2;
        inner.y_max = inner.y_min + std::min(space_y, std::max(1, height)) - 1;
        children_[0]->SetBox(inner);
    }

private:
    BoxShare share_;
};

} // namespace

Element centred_box(Element element, BoxShare share) {
    return std::make_shared<CentredBox>(std::move(element), share);
}

Element padded(Element element) {
    return hbox({text(" "), std::move(element) | flex, text(" ")});
}

} // namespace zelto::ui
