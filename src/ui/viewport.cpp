/*
 * Three ftxui::Node subclasses let an element be built or drawn for the box it finally gets.
 * Viewport asks only for flex in both axes and builds its one child inside SetBox, once the final
 * box is known. WidthAdaptive builds its child in ComputeRequirement for the width it last saw,
 * rebuilds it in SetBox when the given width differs, and through Check asks FTXUI for another
 * layout pass so the requirement matches the new child. Clip lays its child out at no less than
 * the child's own minimum size but draws it under a stencil narrowed to its own box. The free
 * functions wrap each node as a shared_ptr Element.
 */
#include "ui/viewport.hpp"

#include "ui/text.hpp"

#include <ftxui/dom/node.hpp>
#include <ftxui/dom/requirement.hpp>
#include <ftxui/screen/screen.hpp>

namespace zelto::ui {
namespace {

class Viewport : public ftxui::Node {
public:
    explicit Viewport(std::function<ftxui::Element(int, int)> build)
        : build_(std::move(build)) {}

    // The requirement is reset to a zero minimum with only the grow and shrink flags, so the
    // parent alone decides the box; the child does not exist yet, so it cannot add anything.
    void ComputeRequirement() override {
        requirement_ = {};
        requirement_.flex_grow_x = requirement_.flex_grow_y = 1;
        requirement_.flex_shrink_x = requirement_.flex_shrink_y = 1;
    }

    // The child is built here, where the size is finally known, then given its own requirement
    // pass and the same box; every layout pass therefore builds a fresh child.
    void SetBox(ftxui::Box box) override {
        Node::SetBox(box);
        // An inverted box gives width 0 rather than a negative size handed to build_: x_min 5 and
        // x_max 3 give max(0, -1) = 0.
        const int width = std::max(0, box.x_max - box.x_min + 1);
        const int height = std::max(0, box.y_max - box.y_min + 1);
        children_ = {build_(width, height)};
        children_[0]->ComputeRequirement();
        children_[0]->SetBox(box);
    }

private:
    std::function<ftxui::Element(int, int)> build_;
};

class WidthAdaptive : public ftxui::Node {
public:
    WidthAdaptive(std::function<ftxui::Element(int)> build, int unsized_width)
        : build_(std::move(build))
        , width_(unsized_width) {}

    void ComputeRequirement() override {
        // Records the width the child was built for; SetBox and Check compare it with the width
        // the parent actually gives.
        built_for_ = width_;
        children_ = {build_(width_)};
        children_[0]->ComputeRequirement();
        requirement_ = children_[0]->requirement();
        // min_x is zeroed so the parent may give any width, while the heights and other fields
        // still come from the child built for width_.
        requirement_.min_x = 0;
        requirement_.flex_grow_x = 1;
        requirement_.flex_shrink_x = 1;
    }

    void SetBox(ftxui::Box box) override {
        Node::SetBox(box);
        width_ = std::max(0, box.x_max - box.x_min + 1);
        // Draw for the width given even if no further layout pass comes.
        if (width_ != built_for_) {
            children_ = {build_(width_)};
            children_[0]->ComputeRequirement();
        }
        children_[0]->SetBox(box);
    }

    void Check(ftxui::Node::Status* status) override {
        // The base check runs first; need_iteration then brings another ComputeRequirement, which
        // builds for the new width and makes built_for_ equal again, so the passes stop once the
        // width holds.
        Node::Check(status);
        // The requirement was measured for another width: the height may differ.
        if (width_ != built_for_) status->need_iteration = true;
    }

private:
    std::function<ftxui::Element(int)> build_;
    int width_;
    // -1 matches no real width, so the first comparison always counts as a change.
    int built_for_ = -1;
};

class Clip : public ftxui::Node {
public:
    explicit Clip(ftxui::Element child)
        : Node({std::move(child)}) {}

    // The child's minimum sizes are kept, so it still lays out at its own size, but the parent may
    // shrink the clip in both axes.
    void ComputeRequirement() override {
        Node::ComputeRequirement();
        requirement_ = children_[0]->requirement();
        requirement_.flex_shrink_x = requirement_.flex_shrink_y = 1;
    }

    void SetBox(ftxui::Box box) override {
        Node::SetBox(box);
        ftxui::Box natural = box;
        // The child's box is stretched to at least its minimum: box x_min 0, x_max 9 with min_x 15
        // gives x_max max(9, 14) = 14, so the child lays out 15 columns and the stencil hides the
        // last 5.
        natural.x_max = std::max(box.x_max, box.x_min + requirement_.min_x - 1);
        natural.y_max = std::max(box.y_max, box.y_min + requirement_.min_y - 1);
        children_[0]->SetBox(natural);
    }

    // The stencil is narrowed to the clip's box while the child draws, then the outer one is put
    // back for the siblings.
    void Render(ftxui::Screen& screen) override {
        const ftxui::Box outer = screen.stencil;
        screen.stencil = ftxui::Box::Intersection(box_, outer);
        children_[0]->Render(screen);
        const ftxui::Box drawn = screen.stencil;
        screen.stencil = outer;
        // Nothing to fix when the visible area is empty, or when its right edge is not the clip's
        // own edge because an outer stencil cut it further.
        if (drawn.x_max < drawn.x_min || drawn.x_max != box_.x_max) return;
        for (int y = drawn.y_min; y <= drawn.y_max; ++y) {
            auto& character = screen.PixelAt(drawn.x_max, y).character;
            std::size_t pos = 0;
            // The cell's first code point is read from position 0; if it is double width, the last
            // column would spill one cell past the edge, so the cell becomes a single space.
            if (!character.empty() && codepoint_width(next_codepoint(character, pos)) == 2)
                character.assign(1, ' ');
        }
    }
};

} // namespace

ftxui::Element clip(ftxui::Element element) {
    return std::make_shared<Clip>(std::move(element));
}

ftxui::Element viewport(std::function<ftxui::Element(int width, int height)> build) {
    return std::make_shared<Viewport>(std::move(build));
}

ftxui::Element width_adaptive(std::function<ftxui::Element(int)> build, int unsized_width) {
    return std::make_shared<WidthAdaptive>(std::move(build), unsized_width);
}

} // namespace zelto::ui
