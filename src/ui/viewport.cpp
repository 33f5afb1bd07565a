#include "ui/viewport.hpp"

#include <ftxui/dom/node.hpp>
#include <ftxui/dom/requirement.hpp>

namespace zelto::ui {
namespace {

class Viewport : public ftxui::Node {
public:
    explicit Viewport(std::function<ftxui::Element(int, int)> build)
        : build_(std::move(build)) {}

    void ComputeRequirement() override {
        requirement_ = {};
        requirement_.flex_grow_x = requirement_.flex_grow_y = 1;
        requirement_.flex_shrink_x = requirement_.flex_shrink_y = 1;
    }

    void SetBox(ftxui::Box box) override {
        Node::SetBox(box);
        const int width = std::max(0, box.x_max - box.x_min + 1);
        const int height = std::max(0, box.y_max - box.y_min + 1);
        children_ = {build_(width, height)};
        children_[0]->ComputeRequirement();
        children_[0]->SetBox(box);
    }

private:
    std::function<ftxui::Element(int, int)> build_;
};

} // namespace

ftxui::Element viewport(std::function<ftxui::Element(int width, int height)> build) {
    return std::make_shared<Viewport>(std::move(build));
}

} // namespace zelto::ui
