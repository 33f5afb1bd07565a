/*
 * Joins a head-and-tail cut of a text with a translated marker line that counts the bytes left
 * out.
 */
#include "backend/cut_text.hpp"

#include "i18n/manager.hpp"

namespace zelto::backend {

using i18n::_;

std::string marked_text(const platform::HeadTail& kept) {
    if (kept.skipped == 0) return kept.head + kept.tail;
    std::string text = kept.head;
    // The marker always starts on its own line.
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += _("… {count} bytes not shown …", {{"count", std::to_string(kept.skipped)}});
    text += '\n';
    return text + kept.tail;
}

std::string cut_for_model(std::string_view text, std::size_t head, std::size_t tail) {
    return marked_text(platform::cut_head_tail(text, head, tail));
}

} // namespace zelto::backend
