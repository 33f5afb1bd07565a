/*
 * Builds ftxui input events for tests: text split into one Character event per UTF-8 character,
 * event sequences joined with operator+, and pressed mouse events for a left click or a wheel turn
 * at a given cell.
 */
#pragma once

#include <ftxui/component/event.hpp>
#include <ftxui/component/mouse.hpp>
#include <string>
#include <vector>

namespace zelto::testing {

// One Character event per UTF-8 character of `text`, as a terminal would send them.
inline std::vector<ftxui::Event> typed(const std::string& text) {
    std::vector<ftxui::Event> events;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t length = 1;
        // The lead byte alone sets the length: 0xF0 and up takes 4 bytes, 0xE0 up 3, 0xC0 up 2,
        // anything else 1; "é" (0xC3 0xA9) yields one 2-byte event, and substr keeps a cut-off
        // last character short instead of reading past the end.
        const auto lead = static_cast<unsigned char>(text[pos]);
        if (lead >= 0xF0)
            length = 4;
        else if (lead >= 0xE0)
            length = 3;
        else if (lead >= 0xC0)
            length = 2;
        events.push_back(ftxui::Event::Character(text.substr(pos, length)));
        pos += length;
    }
    return events;
}

// Key sequences one after the other: typed("ab") + std::vector{ftxui::Event::Home}.
inline std::vector<ftxui::Event> operator+(std::vector<ftxui::Event> a,
                                           const std::vector<ftxui::Event>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Every mouse event here is a press at column x, row y, with an empty input string.
inline ftxui::Event mouse_at(ftxui::Mouse::Button button, int x, int y) {
    ftxui::Mouse mouse;
    mouse.button = button;
    mouse.motion = ftxui::Mouse::Pressed;
    mouse.x = x;
    mouse.y = y;
    return ftxui::Event::Mouse("", mouse);
}

inline ftxui::Event click(int x, int y) {
    return mouse_at(ftxui::Mouse::Left, x, y);
}

inline ftxui::Event wheel_up(int x, int y) {
    return mouse_at(ftxui::Mouse::WheelUp, x, y);
}

inline ftxui::Event wheel_down(int x, int y) {
    return mouse_at(ftxui::Mouse::WheelDown, x, y);
}

} // namespace zelto::testing
