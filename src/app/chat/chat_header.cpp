#include "app/chat/chat_header.hpp"

#include "ui/text.hpp"
#include "ui/viewport.hpp"

#include <algorithm>
#include <utility>

namespace zelto::app {
namespace {

using namespace ftxui;

// One line of terminal-safe text: what sanitising keeps of line breaks and tabs becomes
// blanks, so a title can never push the layout to a second row.
std::string one_line(std::string_view text) {
    std::string safe = ui::sanitize_for_terminal(text);
    std::replace(safe.begin(), safe.end(), '\n', ' ');
    std::replace(safe.begin(), safe.end(), '\t', ' ');
    return safe;
}

// The longest start of `text` that fits `columns`, with the zero-width marks that follow
// its last character; a wide character that would straddle the end is left out.
std::string_view fitting_prefix(std::string_view text, int columns) {
    int used = 0;
    std::size_t end = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t next = pos;
        int width = ui::codepoint_width(ui::next_codepoint(text, next));
        if (used + width > columns) break;
        used += width;
        end = pos = next;
    }
    return text.substr(0, end);
}

// The three parts of the title line, cut with an ellipsis to fit `columns`.
struct TitleLine {
    std::string title;
    std::string separator;
    std::string sub_title;
    int width = 0;
};

TitleLine fit_title(const HeaderText& shown, int columns) {
    TitleLine line{one_line(shown.text), "", one_line(shown.sub_text)};
    if (!line.sub_title.empty()) line.separator = HEADER_SEPARATOR;
    line.width = ui::display_width(line.title) + ui::display_width(line.separator) +
                 ui::display_width(line.sub_title);
    if (line.width <= columns) return line;
    if (columns <= 0) return {};

    const int ellipsis = ui::display_width(HEADER_ELLIPSIS);
    int room = std::max(0, columns - ellipsis);
    // The ellipsis follows the last character kept: a cut that keeps nothing of the subtitle
    // ends the title ("Title…", not "Title — …").
    auto ellipsis_after = [](std::string& part) {
        part.erase(part.find_last_not_of(' ') + 1);
        part += HEADER_ELLIPSIS;
    };
    const int title_width = ui::display_width(line.title);
    const int separator_width = ui::display_width(line.separator);
    std::string sub_title(fitting_prefix(line.sub_title, room - title_width - separator_width));
    if (title_width <= room && sub_title.find_first_not_of(' ') != std::string::npos) {
        line.sub_title = std::move(sub_title);
        ellipsis_after(line.sub_title);
    } else {
        line.title = std::string(fitting_prefix(line.title, room));
        ellipsis_after(line.title);
        line.separator.clear();
        line.sub_title.clear();
    }
    line.width = ui::display_width(line.title) + ui::display_width(line.separator) +
                 ui::display_width(line.sub_title);
    return line;
}

class HeaderImpl : public ComponentBase {
public:
    explicit HeaderImpl(HeaderOptions options)
        : options_(std::move(options))
        , look_(HeaderLook::from(options_.stylesheet ? *options_.stylesheet
                                                     : ui::Stylesheet::defaults(),
                                 options_.id, options_.classes)) {}

    Element Render() override {
        if (options_.titles)
            if (auto titles = options_.titles()) shown_ = std::move(*titles);
        return ui::width_adaptive(
            [shown = shown_, look = look_](int width) { return render_header(shown, width, look); },
            0);
    }

private:
    HeaderOptions options_;
    HeaderLook look_;
    HeaderText shown_;
};

} // namespace

HeaderText screen_titles(const HeaderText& application, const ScreenTitles& screen) {
    return {screen.title.value_or(application.text),
            screen.sub_title.value_or(application.sub_text)};
}

HeaderLook HeaderLook::from(const ui::Stylesheet& sheet, std::string_view id,
                            const std::vector<std::string>& classes) {
    std::vector<std::string> bar_classes{std::string(HEADER_CLASS)};
    bar_classes.insert(bar_classes.end(), classes.begin(), classes.end());
    auto part = [&](std::string_view name) { return sheet.lookup({}, {std::string(name)}); };
    return {sheet.lookup(id, bar_classes), part(HEADER_ICON_CLASS), part(HEADER_TITLE_CLASS),
            part(HEADER_SUB_TITLE_CLASS)};
}

Element render_header(const HeaderText& shown, int width, const HeaderLook& look) {
    const int columns = std::max(0, width - HEADER_ICON_WIDTH);
    TitleLine line = fit_title(shown, columns);
    const int left = (columns - line.width) / 2;

    Elements row;
    row.push_back(look.icon.apply(text(" " + std::string(HEADER_ICON) + " ")));
    row.push_back(text(std::string(static_cast<std::size_t>(std::max(0, left)), ' ')));
    row.push_back(look.title.apply(text(std::move(line.title))));
    if (!line.separator.empty()) row.push_back(text(std::move(line.separator)));
    // The subtitle is dim whatever the stylesheet says.
    if (!line.sub_title.empty())
        row.push_back(look.sub_title.apply(text(std::move(line.sub_title))) | dim);
    row.push_back(filler());
    return look.bar.apply(hbox(std::move(row)));
}

Component QZHeader(HeaderOptions options) {
    return Make<HeaderImpl>(std::move(options));
}

} // namespace zelto::app
