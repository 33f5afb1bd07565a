#include "ui/footer.hpp"

namespace zelto::ui {

using namespace ftxui;

Element render_footer(const std::vector<KeyBinding>& bindings, const FooterLook& look) {
    Elements items;
    for (const auto& binding : bindings) {
        items.push_back(look.key.apply(text(" " + binding.key + " ") | bold));
        items.push_back(look.description.apply(text(binding.description + " ")));
    }
    items.push_back(filler());
    return look.bar.apply(hbox(std::move(items)));
}

} // namespace zelto::ui
