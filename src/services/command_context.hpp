#pragma once

// What the commands run since the last question showed, so that the next question carries it
// ("what does this mean?" right after `df -h`). Bounded whatever runs: the newest
// MAX_COMMANDS commands, the last 60 lines and 4 KiB of each one's output, 12 KiB of output
// in all with the newest commands' output kept first.

#include "platform/head_tail.hpp"

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::services {

class CommandContext {
public:
    static constexpr std::size_t MAX_COMMANDS = 20;
    static constexpr std::size_t LINES_PER_COMMAND = 60;
    static constexpr std::size_t BYTES_PER_COMMAND = 4 * 1024;
    static constexpr std::size_t BYTES_IN_ALL = 12 * 1024;

    // A command line starts; the output that follows is its own.
    void start(std::string line);
    // What the running command showed, standard output and error as they came.
    void output(std::string_view text);
    // It ended with `status`. An interactive program (an editor, a pager) contributes its
    // line and status only.
    void finish(int status, bool interactive = false);

    bool empty() const { return runs_.empty(); }
    // The command lines, oldest first.
    std::vector<std::string> lines() const;
    // The text that goes before the question, in the user's language, and the commands are
    // forgotten; empty when none ran.
    std::string take_preface();
    void clear() { runs_.clear(); }

private:
    struct Run {
        std::string line;
        std::optional<int> status; // none: it did not end (cancelled)
        bool interactive = false;
        platform::HeadTailBuffer output{0, BYTES_PER_COMMAND};
    };
    std::string shown_output(const Run& run) const;

    std::deque<Run> runs_;
};

// Puts the preface before the question; the question alone without one.
std::string question_with_context(const std::string& preface, const std::string& question);

// "with the output of `df -h`, `ls`": what the question block shows was attached.
std::string attached_line(const std::vector<std::string>& lines);

} // namespace zelto::services
