#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::runtime {

// Cuts a byte stream into lines, whatever the chunk boundaries. A line ends at LF, CR LF or a
// lone CR; the line end is not part of the line. No I/O: bytes go in, lines come out.
//
// A CR at the end of one chunk is a line end at once; an LF at the start of the next chunk
// is then swallowed, so CR LF split across chunks still counts as one line end.
//
// A line longer than the limit given is never completed: the splitter stops taking input and
// says so through overflowed(), so that a stream without line breaks cannot fill the memory.
class LineSplitter {
public:
    explicit LineSplitter(std::size_t max_line = std::numeric_limits<std::size_t>::max())
        : max_line_(max_line) {}

    // Takes bytes from the front of `input` up to and including the first line end. When a
    // line is complete it is stored in `line` (replacing its contents) and true is returned;
    // otherwise all of `input` is kept as the start of the next line, `input` becomes empty
    // and false is returned. The pull form for consumers that want one line at a time. Once
    // overflowed, nothing is taken and false is returned.
    bool next(std::string_view& input, std::string& line);

    // Calls `on_line(std::string_view)` for every line completed by `chunk`. The view is
    // valid only during the call.
    template <typename OnLine> void feed(std::string_view chunk, OnLine&& on_line) {
        std::string line;
        while (next(chunk, line))
            on_line(std::string_view(line));
    }

    // Every line completed by `chunk`.
    std::vector<std::string> feed(std::string_view chunk);

    // The last, unterminated line when the stream ends, if it is not empty. Resets the
    // splitter for a new stream.
    std::optional<std::string> finish();

    // Bytes of the current unterminated line, handed over and forgotten: for a consumer that
    // switches from lines to raw bytes.
    std::string take_partial();

    // True when the last line ended with a CR and no byte has come since: an LF arriving
    // next is the rest of that line end.
    bool after_cr() const { return after_cr_; }

    // True once a line has grown past the limit; the input that made it so was not taken.
    bool overflowed() const { return overflowed_; }
    std::size_t max_line() const { return max_line_; }

private:
    std::size_t max_line_;
    bool overflowed_ = false;
    std::string partial_;
    bool after_cr_ = false; // the last line ended with a CR: a leading LF belongs to it
};

} // namespace zelto::runtime
