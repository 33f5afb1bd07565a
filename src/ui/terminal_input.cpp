#include "ui/terminal_input.hpp"

#include "platform/utf8.hpp"
#include "ui/keys.hpp"

#include <array>
#include <utility>

namespace zelto::ui {

namespace {

constexpr std::string_view PASTE_START = "\x1B[200~";
constexpr std::string_view PASTE_END = "\x1B[201~";
// Marks the Special events that carry a paste; no terminal sends this sequence.
constexpr std::string_view PASTE_TAG = "\x1B[zelto-paste]";

// Variants some terminals send for keys FTXUI names in one spelling only.
constexpr std::array<std::pair<std::string_view, std::string_view>, 13> ALIASES{{
    {"\x1BOA", "\x1B[A"},
    {"\x1BOB", "\x1B[B"},
    {"\x1BOC", "\x1B[C"},
    {"\x1BOD", "\x1B[D"},
    {"\x1BOH", "\x1B[H"},
    {"\x1BOF", "\x1B[F"},
    {"\x1B[1~", "\x1B[H"},
    {"\x1B[7~", "\x1B[H"},
    {"\x1B[4~", "\x1B[F"},
    {"\x1B[8~", "\x1B[F"},
    {"\x1B[11~", "\x1BOP"},
    {"\x1B[12~", "\x1BOQ"},
    {"\x1B\n", "\x1B\r"}, // Alt+Enter while the tty turns CR into LF
}};

} // namespace

// Terminals paste line breaks as CR. While the tty turned CR into LF that came for free; now
// the paste's CR LF and CR become LF here.
std::string TerminalInputParser::pasted_lines(std::string text) const {
    if (enter_ != EnterKey::carriage_return) return text;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out += text[i];
        } else if (i + 1 >= text.size() || text[i + 1] != '\n') {
            out += '\n';
        }
    }
    return out;
}

ftxui::Event paste_event(std::string text) {
    return ftxui::Event::Special(std::string(PASTE_TAG) + std::move(text));
}

std::optional<std::string> pasted_text(const ftxui::Event& event) {
    if (event.is_character() || event.is_mouse()) return std::nullopt;
    const std::string& input = event.input();
    if (!input.starts_with(PASTE_TAG)) return std::nullopt;
    return input.substr(PASTE_TAG.size());
}

std::vector<ftxui::Event> TerminalInputParser::feed(std::string_view bytes) {
    pending_.append(bytes);
    std::vector<ftxui::Event> out;
    parse(out, false);
    return out;
}

std::vector<ftxui::Event> TerminalInputParser::timeout() {
    std::vector<ftxui::Event> out;
    parse(out, true);
    return out;
}

TerminalInputParser::Escape TerminalInputParser::measure_escape() const {
    // pending_[0] is ESC.
    if (pending_.size() < 2) return {Escape::Incomplete, 0};
    const char kind = pending_[1];
    if (kind == '[') {
        // CSI: parameter bytes 0x30-0x3F, intermediates 0x20-0x2F, one final byte 0x40-0x7E.
        for (std::size_t i = 2; i < pending_.size(); ++i) {
            auto c = static_cast<unsigned char>(pending_[i]);
            if (c >= 0x40 && c <= 0x7E) return {Escape::Complete, i + 1};
            if (c < 0x20 || c > 0x3F) return {Escape::Broken, i};
            if (i + 1 >= MAX_SEQUENCE) return {Escape::TooLong, i + 1};
        }
        return {Escape::Incomplete, 0};
    }
    if (kind == 'O') return pending_.size() >= 3 ? Escape{Escape::Complete, 3} : Escape{};
    if (kind == '\x1B') return {Escape::Lone, 1}; // ESC ESC: the first is Escape
    // ESC followed by a character: Alt+character.
    const auto character = platform::utf8_sequence_at(pending_, 1);
    if (character.truncated) return {Escape::Incomplete, 0};
    if (!character.valid) return {Escape::Lone, 1};
    return {Escape::Complete, 1 + character.length};
}

void TerminalInputParser::emit_special(std::vector<ftxui::Event>& out, std::string sequence) {
    for (const auto& [variant, canonical] : ALIASES)
        if (sequence == variant) sequence = canonical;
    out.push_back(ftxui::Event::Special(std::move(sequence)));
}

void TerminalInputParser::parse(std::vector<ftxui::Event>& out, bool final) {
    std::size_t pos = 0;
    auto rest = [&] { return std::string_view(pending_).substr(pos); };
    while (pos < pending_.size()) {
        if (in_paste_) {
            auto end = rest().find(PASTE_END);
            if (end == std::string_view::npos) {
                // Keep a possible partial end marker for the next chunk.
                std::size_t keep = std::min(rest().size(), PASTE_END.size() - 1);
                paste_.append(rest().substr(0, rest().size() - keep));
                pos = pending_.size() - keep;
                break;
            }
            paste_.append(rest().substr(0, end));
            pos += end + PASTE_END.size();
            in_paste_ = false;
            out.push_back(paste_event(pasted_lines(std::exchange(paste_, {}))));
            continue;
        }
        auto c = static_cast<unsigned char>(pending_[pos]);
        if (discarding_) {
            ++pos;
            discarding_ = c >= 0x20 && c <= 0x3F;
            continue;
        }
        if (c == 0x1B) {
            // Measure the sequence on its own: drop what is already consumed.
            pending_.erase(0, pos);
            pos = 0;
            Escape escape = measure_escape();
            if (escape.state == Escape::Incomplete) {
                if (!final) break; // wait for more bytes or the pause
                escape = {Escape::Lone, 1};
            }
            if (escape.state == Escape::Lone) {
                out.push_back(ftxui::Event::Escape);
                pos = 1;
                continue;
            }
            if (escape.state != Escape::Complete) {
                // Drop the broken sequence; a too long one is skipped to its final byte.
                pos = escape.length;
                discarding_ = escape.state == Escape::TooLong;
                continue;
            }
            std::size_t length = escape.length;
            std::string sequence = pending_.substr(0, length);
            pos = length;
            if (sequence == PASTE_START) {
                in_paste_ = true;
            } else if (sequence != PASTE_END) {
                emit_special(out, std::move(sequence));
            }
            continue;
        }
        if (enter_ == EnterKey::carriage_return && (c == '\r' || c == '\n')) {
            out.push_back(c == '\r' ? ftxui::Event::Return : CTRL_J);
            ++pos;
            continue;
        }
        if (c < 0x20 || c == 0x7F) {
            out.push_back(ftxui::Event::Special(std::string(1, static_cast<char>(c))));
            ++pos;
            continue;
        }
        const auto character = platform::utf8_sequence_at(pending_, pos);
        if (character.truncated && !final) break; // the rest may come with the next read
        // Malformed input, or a character cut short by a pause, is dropped.
        if (character.valid)
            out.push_back(ftxui::Event::Character(pending_.substr(pos, character.length)));
        pos += character.length;
    }
    pending_.erase(0, pos);
}

} // namespace zelto::ui
