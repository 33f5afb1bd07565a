#pragma once

#include <ftxui/component/event.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::ui {

// A paste arrives as one event holding its text (bracketed paste, DEC mode 2004), so
// that pasted line breaks never submit anything.
ftxui::Event paste_event(std::string text);
std::optional<std::string> pasted_text(const ftxui::Event& event);

// Turns the bytes a terminal sends into FTXUI events, without any I/O.
//
// Printable text becomes Character events (one per UTF-8 character; malformed UTF-8 is
// dropped, one maximal subpart at a time, see platform/utf8.hpp); control bytes,
// escape sequences and Alt combinations become Special events spelled the way FTXUI's
// named events are (Event::ArrowUp is "\x1B[A"), with common variants normalised. A
// lone ESC is ambiguous until the next byte or a pause: timeout() decides it.
class TerminalInputParser {
public:
    // How the terminal sends Enter: as LF while the tty turns CR into LF (ICRNL, the cooked
    // default), else as CR, which leaves LF to Ctrl+J (ui::CTRL_J).
    enum class EnterKey { line_feed, carriage_return };

    explicit TerminalInputParser(EnterKey enter = EnterKey::line_feed)
        : enter_(enter) {}

    // Longest escape sequence accepted; anything longer is dropped as garbage.
    static constexpr std::size_t MAX_SEQUENCE = 64;

    std::vector<ftxui::Event> feed(std::string_view bytes);
    // Called after a pause with no input: a pending ESC is the Escape key.
    std::vector<ftxui::Event> timeout();
    // True while bytes are held back waiting for the rest of a sequence.
    bool pending() const { return !pending_.empty() || in_paste_; }

private:
    void parse(std::vector<ftxui::Event>& out, bool final);
    // What the escape sequence at the start of `pending_` is so far, and its length.
    struct Escape {
        enum State { Incomplete, Complete, Lone, Broken, TooLong } state = Incomplete;
        std::size_t length = 0;
    };
    Escape measure_escape() const;
    void emit_special(std::vector<ftxui::Event>& out, std::string sequence);
    std::string pasted_lines(std::string text) const;

    EnterKey enter_;
    std::string pending_;
    // Skipping the rest of a control sequence that grew too long, up to its final byte.
    bool discarding_ = false;
    bool in_paste_ = false;
    std::string paste_;
};

} // namespace zelto::ui
