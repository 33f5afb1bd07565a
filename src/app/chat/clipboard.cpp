/*
 * Builds the OSC 52 clipboard sequence from base64 of the text and writes it to the terminal. When
 * TMUX is set and non-empty, the sequence is wrapped for tmux passthrough.
 */
#include "app/chat/clipboard.hpp"

#include "ui/terminal.hpp"

#include <boost/beast/core/detail/base64.hpp>

namespace zelto::app {

namespace {

std::string base64(std::string_view data) {
    namespace b64 = boost::beast::detail::base64;
    // The buffer is sized to the maximum encoded length, then cut to the count encode reports.
    std::string out(b64::encoded_size(data.size()), '\0');
    out.resize(b64::encode(out.data(), data.data(), data.size()));
    return out;
}

} // namespace

std::string osc52_sequence(std::string_view text, bool inside_tmux) {
    const std::string osc = "\x1B]52;c;" + base64(text) + "\x07";
    if (!inside_tmux) return osc;
    std::string wrapped = "\x1BPtmux;";
    for (char c : osc) {
        if (c == '\x1B') wrapped += '\x1B';
        wrapped += c;
    }
    return wrapped + "\x1B\\";
}

void copy_to_clipboard(std::string_view text, const platform::EnvLookup& env) {
    // A TMUX variable that is present but empty counts as outside tmux.
    const bool tmux = env("TMUX").has_value() && !env("TMUX")->empty();
    ui::TerminalMode::write(osc52_sequence(text, tmux));
}

} // namespace zelto::app
