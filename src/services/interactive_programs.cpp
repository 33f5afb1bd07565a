/*
 * Decides whether a shell line starts a program that needs the whole terminal. needs_terminal cuts
 * the line at each `|`, `;` and `&` and hands each piece, with whether a single pipe feeds it, to
 * command_needs_terminal. That function skips leading VAR=value words, strips any directory from
 * the program word and looks the name up in PROGRAMS. A program marked Always answers yes at once.
 * One marked WithoutScript answers yes only when it is not piped and every word after it is an
 * option other than `-c`. The first piece that answers yes ends the scan.
 */
#include "services/interactive_programs.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace zelto::services {

namespace {

enum class When {
    Always,
    // Without an operand (options only) and without `-c`: an interactive session.
    WithoutScript,
};

struct Program {
    std::string_view name;
    When when;
};

// Searched one by one by exact, case-sensitive name, so "R" matches only the capital letter. A
// name absent from this table never needs a terminal. A new entry needs only a name and a When.
constexpr std::array PROGRAMS = {
    // editors
    Program{"vi", When::Always},
    Program{"vim", When::Always},
    Program{"nvim", When::Always},
    Program{"view", When::Always},
    Program{"vimdiff", When::Always},
    Program{"nano", When::Always},
    Program{"pico", When::Always},
    Program{"emacs", When::Always},
    Program{"micro", When::Always},
    Program{"joe", When::Always},
    Program{"mcedit", When::Always},
    Program{"visudo", When::Always},
    Program{"vipw", When::Always},
    // pagers and viewers
    Program{"less", When::Always},
    Program{"more", When::Always},
    Program{"most", When::Always},
    Program{"man", When::Always},
    Program{"info", When::Always},
    // monitors and full-screen tools
    Program{"top", When::Always},
    Program{"htop", When::Always},
    Program{"btop", When::Always},
    Program{"atop", When::Always},
    Program{"iotop", When::Always},
    Program{"iftop", When::Always},
    Program{"nload", When::Always},
    Program{"nethogs", When::Always},
    Program{"nmon", When::Always},
    Program{"glances", When::Always},
    Program{"watch", When::Always},
    Program{"nmtui", When::Always},
    Program{"mc", When::Always},
    Program{"ranger", When::Always},
    Program{"tmux", When::Always},
    Program{"screen", When::Always},
    // remote sessions, user switches, password prompts
    Program{"ssh", When::Always},
    Program{"telnet", When::Always},
    Program{"mosh", When::Always},
    Program{"ftp", When::Always},
    Program{"sftp", When::Always},
    Program{"su", When::Always},
    Program{"passwd", When::Always},
    // database clients
    Program{"mysql", When::Always},
    Program{"mariadb", When::Always},
    Program{"psql", When::Always},
    Program{"sqlite3", When::Always},
    Program{"redis-cli", When::Always},
    Program{"mongosh", When::Always},
    // shells and interpreters
    Program{"sh", When::WithoutScript},
    Program{"bash", When::WithoutScript},
    Program{"dash", When::WithoutScript},
    Program{"zsh", When::WithoutScript},
    Program{"fish", When::WithoutScript},
    Program{"ksh", When::WithoutScript},
    Program{"python", When::WithoutScript},
    Program{"python3", When::WithoutScript},
    Program{"ipython", When::WithoutScript},
    Program{"node", When::WithoutScript},
    Program{"irb", When::WithoutScript},
    Program{"lua", When::WithoutScript},
    Program{"php", When::WithoutScript},
    Program{"R", When::WithoutScript},
    Program{"bc", When::WithoutScript},
    Program{"gdb", When::WithoutScript},
};

// Space, tab and line feed separate words; a carriage return or any other white space stays inside
// a word.
constexpr std::string_view BLANKS = " \t\n";

// Splits on runs of BLANKS and drops empty words: "  vim  a.txt " gives {"vim", "a.txt"}. The
// views point into `command`, so they are valid only while the caller's text lives.
std::vector<std::string_view> words(std::string_view command) {
    std::vector<std::string_view> result;
    std::size_t pos = 0;
    while ((pos = command.find_first_not_of(BLANKS, pos)) != std::string_view::npos) {
        // find_first_of gives npos for the last word; min clamps it to the size, so substr and the
        // next search both start at the end.
        const auto end = std::min(command.find_first_of(BLANKS, pos), command.size());
        result.push_back(command.substr(pos, end - pos));
        pos = end;
    }
    return result;
}

// A leading environment assignment such as "EDITOR=vim" has an `=` that is not the first character
// and no `/` before it. So "./a=b" is a program path and "=x" is a plain word.
bool is_assignment(std::string_view word) {
    const auto eq = word.find('=');
    return eq != std::string_view::npos && eq > 0 &&
           word.substr(0, eq).find('/') == std::string_view::npos;
}

// `piped`: the command reads the output of the one before it, so a shell or interpreter
// there runs what it is fed, not a session.
bool command_needs_terminal(std::string_view command, bool piped) {
    const auto all = words(command);
    // Assignments in front of the program are skipped: "TERM=xterm top" looks up "top". A piece
    // made only of assignments or blanks needs nothing.
    auto word = std::find_if_not(all.begin(), all.end(), is_assignment);
    if (word == all.end()) return false;
    std::string_view name = *word;
    // Only the last path component is compared, so "/usr/bin/vim" matches "vim". A word ending in
    // "/" becomes empty and matches no entry.
    if (auto slash = name.rfind('/'); slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    const auto program = std::find_if(PROGRAMS.begin(), PROGRAMS.end(),
                                      [name](const Program& p) { return p.name == name; });
    if (program == PROGRAMS.end()) return false;
    if (program->when == When::Always) return true;
    // For WithoutScript, any operand (a word not starting with "-") or a "-c" means a script runs.
    // So "python3 -q" needs a terminal, while "python3 app.py" and "bash -c ls" do not. A lone "-"
    // counts as an option.
    return !piped && std::none_of(word + 1, all.end(), [](std::string_view arg) {
        return arg == "-c" || !arg.starts_with('-');
    });
}

} // namespace

bool needs_terminal(std::string_view line) {
    std::size_t start = 0;
    bool piped = false;
    for (;;) {
        // Each of the three marks ends a piece, so "a || b" and "a && b" leave an empty piece
        // between the two marks, which command_needs_terminal rejects. When end is npos, substr
        // takes the rest of the line.
        const auto end = line.find_first_of("|;&", start);
        if (command_needs_terminal(line.substr(start, end - start), piped)) return true;
        if (end == std::string_view::npos) return false;
        // `||` is no pipe.
        piped = line[end] == '|' && (end + 1 >= line.size() || line[end + 1] != '|') &&
                (end == 0 || line[end - 1] != '|');
        start = end + 1;
    }
}

} // namespace zelto::services
