#include "services/input_kind.hpp"

#include "platform/text.hpp"
#include "services/command_processor.hpp"

#include <algorithm>
#include <array>

namespace zelto::services {

namespace {

constexpr std::string_view BLANKS = " \t\v\f";

ClassifiedInput rest_as(InputKind kind, std::string_view rest) {
    const std::string_view text = platform::trim(rest);
    if (text.empty()) return {InputKind::empty, {}};
    return {kind, std::string(text)};
}

// Words of everyday English that name programs found on most systems. A line starting with
// one of them is more often a question than a command once a few plain words follow.
constexpr std::array<std::string_view, 26> WORD_COMMANDS = {
    "yes",  "which", "who",  "what", "whatis", "time", "write", "look", "more",
    "less", "test",  "find", "sort", "watch",  "wait", "help",  "join", "split",
    "last", "top",   "free", "make", "touch",  "type", "see",   "show",
};

// How many words after the first make a line starting with a word command a question.
constexpr std::size_t PROSE_WORDS = 3;

constexpr std::string_view ARGUMENT_MARKS = "/-=$|><*~.";
constexpr std::string_view SENTENCE_MARKS = ".,;:!?";

bool looks_like_argument(std::string_view word) {
    // "memory." and "disk," are words of a sentence, not arguments.
    while (!word.empty() && SENTENCE_MARKS.find(word.back()) != std::string_view::npos)
        word.remove_suffix(1);
    return word.find_first_of(ARGUMENT_MARKS) != std::string_view::npos;
}

bool ends_with_question_mark(std::string_view line) {
    return line.ends_with('?') || line.ends_with("\xEF\xBC\x9F"); // "？"
}

} // namespace

bool is_word_command(std::string_view word) {
    return std::find(WORD_COMMANDS.begin(), WORD_COMMANDS.end(), word) != WORD_COMMANDS.end();
}

std::optional<std::size_t> reads_as_prose(std::string_view line) {
    line = platform::trim(line);
    std::size_t count = 0;
    bool first = true;
    while (!line.empty()) {
        const std::size_t end = std::min(line.find_first_of(BLANKS), line.size());
        const std::string_view word = line.substr(0, end);
        if (first) {
            if (!is_word_command(word)) return std::nullopt;
            first = false;
        } else {
            if (looks_like_argument(word)) return std::nullopt;
            ++count;
        }
        line = platform::trim(line.substr(end));
    }
    if (first) return std::nullopt;
    return count;
}

ClassifiedInput classify_input(std::string_view text, std::string_view search_path,
                               const std::filesystem::path& directory) {
    const std::string_view line = platform::trim(text);
    if (line.empty()) return {InputKind::empty, {}};
    if (line.front() == '?' || line.front() == '!') {
        ClassifiedInput input =
            rest_as(line.front() == '?' ? InputKind::question : InputKind::command, line.substr(1));
        input.prefixed = true;
        return input;
    }
    if (line.find_first_of("\r\n") != std::string_view::npos)
        return {InputKind::question, std::string(text)};
    if (ends_with_question_mark(line)) return {InputKind::question, std::string(text)};
    if (const auto words = reads_as_prose(line); words && *words >= PROSE_WORDS)
        return {InputKind::question, std::string(text)};
    const std::string_view word = line.substr(0, line.find_first_of(BLANKS));
    // The shell's own command that programs cannot be: it changes where later lines run.
    if (word == "cd") return {InputKind::command, std::string(text)};
    if (!directory.empty() && word.find('/') != std::string_view::npos && word.front() != '/') {
        if (find_executable((directory / word).string(), search_path))
            return {InputKind::command, std::string(text)};
        return {InputKind::question, std::string(text)};
    }
    if (find_executable(word, search_path)) return {InputKind::command, std::string(text)};
    return {InputKind::question, std::string(text)};
}

} // namespace zelto::services
