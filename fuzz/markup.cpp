// The colour markup of the deployment screens: any text parses; every span is terminal-safe;
// the spans' text is the plain text; and untrusted text put through escape_markup shows
// literally, opening no style of its own, wherever it is composed into markup.

#include "ui/markup.hpp"

#include "fuzz_setup.hpp"

#include <string>

using zelto::fuzz::require;
using namespace zelto::ui;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    std::string shown;
    for (const auto& span : parse_markup(text)) {
        require(zelto::fuzz::is_terminal_safe(span.text), "a span holds a control or bad UTF-8");
        shown += span.text;
    }
    require(shown == markup_plain_text(text), "the spans do not make the plain text");

    // A script's line in a status text: its own brackets must stay text.
    const std::string composed = "[green]✓ " + escape_markup(text) + "[/green]";
    const auto spans = parse_markup(composed);
    std::string literal;
    for (const auto& span : spans) {
        require(span.style == MarkupStyle{MarkupColour::Green},
                "escaped text changed the style around it");
        literal += span.text;
    }
    require(literal == "✓ " + markup_plain_text(escape_markup(text)),
            "escaped text reads differently inside a tag");
    return 0;
}
