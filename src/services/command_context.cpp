/*
 * Records recent command lines and their output, and turns them into a fenced preface for the next
 * question. start opens a Run, output appends only to the newest unfinished Run, and finish seals
 * it. take_preface renders every Run, gives out output within a shared budget newest first, then
 * empties the deque.
 */
#include "services/command_context.hpp"

#include "i18n/manager.hpp"
#include "platform/text.hpp"
#include "platform/utf8.hpp"

#include <algorithm>

namespace zelto::services {

using i18n::_;

namespace {

// The last `count` lines of `text`.
std::string_view last_lines(std::string_view text, std::size_t count) {
    // A trailing newline is skipped so it is not counted as an empty last line. For "a\nb\nc\n"
    // with count 2, the newlines at 3 and then 1 are found, and "b\nc\n" is returned.
    std::size_t begin = text.size();
    if (begin > 0 && text.back() == '\n') --begin;
    while (begin > 0) {
        const std::size_t previous = text.rfind('\n', begin - 1);
        if (previous == std::string_view::npos) return text;
        if (count-- <= 1) return text.substr(previous + 1);
        begin = previous;
    }
    return text;
}

// A command line as the question block names it: one line, at most 40 characters.
std::string short_line(const std::string& line) {
    std::string text = platform::replace_all(std::string(platform::trim(line)), "\n", " ");
    if (text.size() > 40)
        text = std::string(platform::trim_end(platform::utf8_prefix(text, 39))) + "…";
    return text;
}

} // namespace

void CommandContext::start(std::string line) {
    // Dropping the oldest run keeps the deque at MAX_COMMANDS or fewer.
    if (runs_.size() == MAX_COMMANDS) runs_.pop_front();
    Run run;
    run.line = std::move(line);
    runs_.push_back(std::move(run));
}

void CommandContext::output(std::string_view text) {
    // Output with no run started, or after finish, is discarded. Each buffer keeps only its last
    // BYTES_PER_COMMAND bytes.
    if (!runs_.empty() && !runs_.back().status) runs_.back().output.append(text);
}

void CommandContext::finish(int status, bool interactive) {
    // A second finish leaves the first status in place.
    if (runs_.empty() || runs_.back().status) return;
    runs_.back().status = status;
    runs_.back().interactive = interactive;
}

std::vector<std::string> CommandContext::lines() const {
    std::vector<std::string> lines;
    for (const auto& run : runs_)
        lines.push_back(run.line);
    return lines;
}

std::string CommandContext::shown_output(const Run& run) const {
    const platform::HeadTail kept = run.output.result();
    return platform::to_valid_utf8(last_lines(kept.tail, LINES_PER_COMMAND));
}

std::string CommandContext::take_preface() {
    if (runs_.empty()) return {};
    // Output goes to the newest commands first, within the budget.
    std::vector<std::string> outputs(runs_.size());
    std::size_t budget = BYTES_IN_ALL;
    // Interactive runs get no output. The first output that does not fit ends the walk, so older
    // runs get none even if theirs is smaller.
    for (std::size_t i = runs_.size(); i-- > 0;) {
        if (runs_[i].interactive) continue;
        std::string shown = shown_output(runs_[i]);
        if (shown.size() > budget) break;
        budget -= shown.size();
        outputs[i] = std::move(shown);
    }
    std::string block;
    for (std::size_t i = 0; i < runs_.size(); ++i) {
        const Run& run = runs_[i];
        block += "$ " + run.line + "\n";
        block += run.status ? _("[exit status {status}]", {{"status", std::to_string(*run.status)}})
                            : _("[interrupted]");
        block += "\n" + outputs[i];
        if (!outputs[i].empty() && outputs[i].back() != '\n') block += '\n';
    }
    // Clearing makes the preface a one-time take.
    runs_.clear();
    const std::string fence = platform::code_fence_for(block);
    return _("Commands I ran before this question, with what they showed:") + "\n" + fence +
           "\n" + block + fence + "\n";
}

std::string question_with_context(const std::string& preface, const std::string& question) {
    if (preface.empty()) return question;
    return preface + "\n" + _("My question: {question}", {{"question", question}});
}

std::string attached_line(const std::vector<std::string>& lines) {
    std::string names;
    for (const auto& line : lines)
        names += (names.empty() ? "`" : ", `") + short_line(line) + "`";
    return "📎 " + _("with the output of {commands}", {{"commands", names}});
}

} // namespace zelto::services
