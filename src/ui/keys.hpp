#pragma once

// Control keys as events. The UI loop hands Ctrl+C, Ctrl+Q and Ctrl+S over as keys (the
// terminal's signal and flow-control meanings are switched off).

#include <ftxui/component/event.hpp>
#include <optional>

namespace zelto::ui {

inline const ftxui::Event CTRL_A = ftxui::Event::Special("\x01");
inline const ftxui::Event CTRL_C = ftxui::Event::Special("\x03");
inline const ftxui::Event CTRL_E = ftxui::Event::Special("\x05");
inline const ftxui::Event CTRL_H = ftxui::Event::Special("\x08"); // Backspace on some terminals
inline const ftxui::Event CTRL_K = ftxui::Event::Special("\x0B");
inline const ftxui::Event CTRL_Q = ftxui::Event::Special("\x11");
inline const ftxui::Event CTRL_R = ftxui::Event::Special("\x12");
inline const ftxui::Event CTRL_S = ftxui::Event::Special("\x13");
inline const ftxui::Event CTRL_T = ftxui::Event::Special("\x14");
inline const ftxui::Event CTRL_U = ftxui::Event::Special("\x15");
inline const ftxui::Event CTRL_W = ftxui::Event::Special("\x17");

// Alt+Enter: ESC before the Enter key's CR.
inline const ftxui::Event ALT_RETURN = ftxui::Event::Special("\x1B\r");
// Ctrl+J sends the LF byte that FTXUI names Return. Once the terminal sends Enter as CR, the
// input parser tells the two apart and spells Ctrl+J as a sequence no terminal sends.
inline const ftxui::Event CTRL_J = ftxui::Event::Special("\x1B[zelto-ctrl-j]");

// Alt+1 … Alt+9: ESC before the digit. The digit, for one of those.
inline std::optional<int> alt_digit(const ftxui::Event& event) {
    const std::string& input = event.input();
    if (input.size() != 2 || input[0] != '\x1B' || input[1] < '1' || input[1] > '9')
        return std::nullopt;
    return input[1] - '0';
}

} // namespace zelto::ui
