#pragma once

// Where `zelto ask` writes the answer: a pipe or a file gets the answer's Markdown text as it
// arrives; a terminal gets it rendered as the chat renders Markdown, redrawn as it grows.

#include <memory>
#include <stdexcept>
#include <string_view>

namespace zelto::programs {

// The reader of standard output went away (`zelto ask … | head -1`).
class OutputClosed : public std::runtime_error {
public:
    OutputClosed()
        : std::runtime_error("standard output was closed") {}
};

class AnswerOutput {
public:
    virtual ~AnswerOutput() = default;
    // Takes the next piece of the answer. Throws OutputClosed, or std::filesystem_error when
    // writing fails otherwise.
    virtual void append(std::string_view text) = 0;
    // Brings what is shown up to date; a terminal output calls it at most 30 times a second.
    virtual void draw() = 0;
    // Everything so far is shown for good, before other text (a question on the terminal)
    // goes below it; later pieces start a new part.
    virtual void settle() = 0;
    // The answer is complete.
    virtual void finish() = 0;
};

// Writes each piece at once, byte for byte, without control characters other than tab and
// line breaks; on a terminal the last line is ended.
std::unique_ptr<AnswerOutput> make_pipe_output(int fd);

// Renders the Markdown at `width` columns on a terminal of `height` rows: finished blocks are
// written once, the block still arriving is redrawn in place.
std::unique_ptr<AnswerOutput> make_terminal_output(int fd, int width, int height);

} // namespace zelto::programs
