// The terminal sanitiser: nothing a terminal would interpret survives, the output is valid
// UTF-8, and sanitising line by line gives what sanitising the whole text gives.

#include "ui/sanitize.hpp"

#include "fuzz_setup.hpp"

#include <string>

using zelto::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string whole = zelto::ui::sanitize_for_terminal(text);
    require(zelto::fuzz::is_terminal_safe(whole),
            "the sanitised text holds a control or bad UTF-8");

    std::string by_line;
    std::size_t begin = 0;
    while (true) {
        std::size_t end = text.find('\n', begin);
        by_line += zelto::ui::sanitize_for_terminal(text.substr(begin, end - begin));
        if (end == std::string_view::npos) break;
        by_line += '\n';
        begin = end + 1;
    }
    require(by_line == whole, "sanitising line by line differs from the whole text");
    require(zelto::ui::sanitize_for_terminal(whole) == whole, "sanitising twice changes the text");

    if (zelto::ui::is_safe_link(text))
        require(zelto::ui::sanitize_for_terminal(text) == text, "a safe link is not plain text");
    return 0;
}
