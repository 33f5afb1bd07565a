#include "ui/footer.hpp"

#include "ui/text.hpp"

namespace zelto::ui {

using namespace ftxui;

Element render_footer(const std::vector<KeyBinding>& bindings, const FooterLook& look,
                      int width) {
    Elements items;
    int used = 0;
    for (const auto& binding : bindings) {
        const std::string key = " " + binding.key + " ";
        const std::string description = binding.description + " ";
        used += display_width(key) + display_width(description);
        if (used > width) break;
        items.push_back(look.key.apply(text(key) | bold));
        items.push_back(look.description.apply(text(description)));
    }
    items.push_back(filler());
    return look.bar.apply(hbox(std::move(items)));
}

} // namespace zelto::ui
