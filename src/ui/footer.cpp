/*
 * Draws a one-line footer listing key bindings, each as a bold padded key followed by its
 * description. fitting() first measures every binding with full and with short descriptions, then
 * picks what to show. It shows all bindings in full if they fit, all briefly if that fits, and
 * otherwise a subset drawn briefly. render_footer() turns that choice into styled text and pads
 * the bar to the right with a filler.
 */
#include "ui/footer.hpp"

#include "ui/text.hpp"

namespace zelto::ui {

using namespace ftxui;

namespace {

// Falls back to the full description when brief mode is off or no short one was given.
std::string shown_description(const KeyBinding& binding, bool brief) {
    return brief && !binding.short_description.empty() ? binding.short_description
                                                       : binding.description;
}

// Columns that render_footer draws for one binding: the key with a space on each side, then the
// description with one trailing space.
int width_of(const KeyBinding& binding, bool brief) {
    return display_width(" " + binding.key + " ") +
           display_width(shown_description(binding, brief) + " ");
}

// Which bindings are shown, and whether briefly.
std::pair<std::vector<const KeyBinding*>, bool> fitting(const std::vector<KeyBinding>& bindings,
                                                        int width) {
    // Pointers into `bindings`, so the caller's vector must outlive the result.
    std::vector<const KeyBinding*> all;
    int full = 0;
    int brief = 0;
    for (const auto& binding : bindings) {
        all.push_back(&binding);
        full += width_of(binding, false);
        brief += width_of(binding, true);
    }
    if (full <= width) return {all, false};
    if (brief <= width) return {all, true};
    // Room for the essential ones first, then the others in order while they fit.
    int budget = width;
    for (const auto& binding : bindings)
        if (binding.essential) budget -= width_of(binding, true);
    std::vector<const KeyBinding*> kept;
    for (const auto& binding : bindings) {
        const int needed = width_of(binding, true);
        if (binding.essential) {
            kept.push_back(&binding);
        } else if (needed <= budget) {
            kept.push_back(&binding);
            budget -= needed;
        }
    }
    // Narrower still: from the end, as many as fit.
    int used = 0;
    std::vector<const KeyBinding*> shown;
    // Walks `kept` from the front and stops at the first binding that would overflow `width`, so
    // what is cut is taken from the end.
    for (const KeyBinding* binding : kept) {
        used += width_of(*binding, true);
        if (used > width) break;
        shown.push_back(binding);
    }
    return {shown, true};
}

} // namespace

Element render_footer(const std::vector<KeyBinding>& bindings, const FooterLook& look,
                      int width) {
    Elements items;
    const auto [shown, brief] = fitting(bindings, width);
    for (const KeyBinding* binding : shown) {
        items.push_back(look.key.apply(text(" " + binding->key + " ") | bold));
        items.push_back(look.description.apply(text(shown_description(*binding, brief) + " ")));
    }
    // Lets the bar's style stretch over the columns the bindings leave empty.
    items.push_back(filler());
    return look.bar.apply(hbox(std::move(items)));
}

} // namespace zelto::ui
