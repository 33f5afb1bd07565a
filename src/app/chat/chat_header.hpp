#pragma once

// The one-line header at the top of each full-screen application: an icon at the left and,
// centred in the rest, the title followed by " — " and the dimmed subtitle. A line too long
// for the width ends in "…". Titles may carry server or agent names, so they are sanitised
// for the terminal before they are drawn.
//
//     auto header = QZHeader({.titles = [&]() -> std::optional<HeaderText> {
//         if (stack.empty()) return std::nullopt;
//         return screen_titles(app_titles, stack.top().titles);
//     }});

#include "ui/stylesheet.hpp"

#include <ftxui/component/component.hpp>
#include <ftxui/dom/elements.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::app {

inline constexpr std::string_view HEADER_ICON = "⭘";
inline constexpr int HEADER_ICON_WIDTH = 3; // the icon with one blank column on each side
inline constexpr std::string_view HEADER_SEPARATOR = " — ";
inline constexpr std::string_view HEADER_ELLIPSIS = "…";

// Style classes of the header's parts.
inline constexpr std::string_view HEADER_CLASS = "header";
inline constexpr std::string_view HEADER_ICON_CLASS = "header-icon";
inline constexpr std::string_view HEADER_TITLE_CLASS = "header-title";
inline constexpr std::string_view HEADER_SUB_TITLE_CLASS = "header-sub-title";

// What the header's title widget shows.
struct HeaderText {
    std::string text;
    std::string sub_text;

    bool operator==(const HeaderText&) const = default;
};

// A screen's own titles; an absent one (std::nullopt) defers to the application's, an
// empty one does not.
struct ScreenTitles {
    std::optional<std::string> title;
    std::optional<std::string> sub_title;
};

// The header's screen_title and screen_sub_title: each the screen's own when it has one,
// else the application's.
HeaderText screen_titles(const HeaderText& application, const ScreenTitles& screen);

// The resolved styles of the header's parts.
struct HeaderLook {
    ui::Style bar;
    ui::Style icon;
    ui::Style title;
    ui::Style sub_title;

    // `id` and `classes` are the header's own, added to HEADER_CLASS.
    static HeaderLook from(const ui::Stylesheet& sheet, std::string_view id = {},
                           const std::vector<std::string>& classes = {});
};

// The header line for `width` columns.
ftxui::Element render_header(const HeaderText& shown, int width, const HeaderLook& look = {});

struct HeaderOptions {
    std::string id;
    std::vector<std::string> classes;
    // Asked on every render; nothing means no screen exists yet, and the header keeps
    // showing what it showed.
    std::function<std::optional<HeaderText>()> titles;
    // Built-in look when null.
    std::shared_ptr<const ui::Stylesheet> stylesheet;
};

// One line high, full width, never focused.
ftxui::Component QZHeader(HeaderOptions options = {});


} // namespace zelto::app
