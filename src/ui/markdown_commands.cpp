/*
 * Decides which code blocks of a parsed answer suggest a shell command, and pulls that command
 * out. The block's language picks a reading. A shell script name takes the code as it stands. A
 * console session takes only the prompted lines and the lines that continue them. A block without
 * a language is read either way only when its lines pass all_prompted or the caller's test.
 * number_into then walks the block tree in display order and numbers each block that yields a
 * command.
 */
#include "ui/markdown_commands.hpp"

#include "platform/text.hpp"

#include <algorithm>
#include <array>
#include <span>

namespace zelto::ui::md {

namespace {

enum class Reading { script, console, guess, none };

bool named_in(std::string_view language, std::span<const std::string_view> names) {
    return std::ranges::any_of(
        names, [&](std::string_view name) { return platform::iequals(language, name); });
}

Reading reading_of(std::string_view language) {
    // Names are compared without regard to case, so "Bash" counts as a script.
    static constexpr std::array<std::string_view, 4> SCRIPTS = {"bash", "sh", "shell", "zsh"};
    static constexpr std::array<std::string_view, 3> SESSIONS = {"console", "shell-session",
                                                                 "sh-session"};
    // A block with no language is judged later by its lines; a language in neither list suggests
    // nothing.
    if (language.empty()) return Reading::guess;
    if (named_in(language, SCRIPTS)) return Reading::script;
    if (named_in(language, SESSIONS)) return Reading::console;
    return Reading::none;
}

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    // A trailing newline adds no empty last line, and empty text gives no lines: "a\n\nb\n" gives
    // "a", "" and "b".
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

bool blank(std::string_view line) {
    return platform::trim(line).empty();
}

// The command after a console prompt ("$ ls", "# reboot", a bare "$"), if the line has one.
std::optional<std::string_view> after_prompt(std::string_view line, bool root_prompt = true) {
    if (line.empty()) return std::nullopt;
    if (line[0] != '$' && !(root_prompt && line[0] == '#')) return std::nullopt;
    // A bare prompt yields an empty command rather than none, so console_commands keeps it. Text
    // right after the sign with no space, such as "$HOME", is not a prompt.
    if (line.size() == 1) return std::string_view{};
    if (line[1] != ' ') return std::nullopt;
    return line.substr(2);
}

bool continues(std::string_view line) {
    return !line.empty() && line.back() == '\\';
}

std::string joined(const std::vector<std::string_view>& lines) {
    std::size_t first = 0;
    std::size_t end = lines.size();
    while (first < end && blank(lines[first]))
        ++first;
    while (end > first && blank(lines[end - 1]))
        --end;
    std::string out;
    for (std::size_t k = first; k < end; ++k) {
        if (k > first) out += '\n';
        out += lines[k];
    }
    return out;
}

std::vector<std::string_view> console_commands(const std::vector<std::string_view>& lines) {
    std::vector<std::string_view> commands;
    bool continuing = false;
    for (std::string_view line : lines) {
        // A line that follows one ending in a backslash is kept as it stands, prompt or not,
        // because continues() checks the line just pushed. Example: "$ make \\", "  all" and
        // "done" give "make \\" and "  all".
        if (continuing) {
            commands.push_back(line);
        } else if (auto command = after_prompt(line)) {
            commands.push_back(*command);
        } else {
            continue; // what a command printed
        }
        continuing = continues(commands.back());
    }
    return commands;
}

// Every line that is not blank has a "$ " prompt ("#" starts a comment in a script).
bool all_prompted(const std::vector<std::string_view>& lines) {
    bool any = false;
    for (std::string_view line : lines) {
        if (blank(line)) continue;
        // The root prompt is off here, so a "#" line makes the block fail instead of counting. A
        // block of only blank lines fails too.
        if (!after_prompt(line, false)) return false;
        any = true;
    }
    return any;
}

bool all_commands(const std::vector<std::string_view>& lines, const CommandLineTest& test) {
    if (!test) return false;
    bool any = false;
    bool continuing = false;
    for (std::string_view line : lines) {
        const std::string_view trimmed = platform::trim(line);
        const bool continuation = continuing;
        continuing = continues(trimmed);
        // Comment lines and lines that continue the one before are not tested. continuing is
        // updated from every line before this check. At least one line must pass and none may
        // fail; an empty test accepts nothing.
        if (trimmed.empty() || trimmed.front() == '#' || continuation) continue;
        if (!test(trimmed)) return false;
        any = true;
    }
    return any;
}

void number_into(std::vector<Block>& blocks, const CommandLineTest& test,
                 std::vector<std::string>& out) {
    for (Block& block : blocks) {
        if (block.kind == BlockKind::Code) {
            // The number is reset first, so a block numbered again after a new parse or a new test
            // loses any old number.
            block.command = 0;
            if (auto command = suggested_command(block, test)) {
                out.push_back(std::move(*command));
                // The number is the command's 1-based place in out. Children are visited after
                // their parent, so a block is numbered before any code nested inside it.
                block.command = static_cast<int>(out.size());
            }
        }
        number_into(block.children, test, out);
    }
}

} // namespace

std::optional<std::string> suggested_command(const Block& block, const CommandLineTest& test) {
    if (block.kind != BlockKind::Code) return std::nullopt;
    const Reading reading = reading_of(block.language);
    if (reading == Reading::none) return std::nullopt;
    // The runs are joined with nothing between them, which rebuilds the block's text.
    std::string code;
    for (const auto& run : block.runs)
        code += run.text;
    const std::vector<std::string_view> lines = lines_of(code);
    std::string command;
    // The prompted reading is tried first for every language that is read at all, so a "bash"
    // block whose lines all have "$ " loses its prompts. Otherwise a script takes every line, and
    // a block without a language takes its lines only when the test accepts them.
    if (reading == Reading::console || all_prompted(lines)) {
        command = joined(console_commands(lines));
    } else if (reading == Reading::script || all_commands(lines, test)) {
        command = joined(lines);
    }
    // When the chosen reading fails, command stays empty, and blank output suggests nothing.
    if (blank(command)) return std::nullopt;
    return command;
}

std::vector<std::string> number_commands(std::vector<Block>& blocks, const CommandLineTest& test) {
    std::vector<std::string> commands;
    number_into(blocks, test, commands);
    return commands;
}

} // namespace zelto::ui::md
