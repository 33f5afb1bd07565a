// The stylesheet loader on any text: a broken file or rule falls back to the built-in look,
// and every rule it keeps can style and draw an element.

#include "ui/stylesheet.hpp"

#include "fuzz_setup.hpp"

#include <ftxui/screen/screen.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto sheet = zelto::ui::Stylesheet::parse(text, "fuzz");
    auto screen = ftxui::Screen(12, 3);
    for (const auto& [selector, style] : sheet.rules())
        ftxui::Render(screen, style.apply(ftxui::text(selector)));
    sheet.lookup("output-container", {"command-line", "error"});
    return 0;
}
