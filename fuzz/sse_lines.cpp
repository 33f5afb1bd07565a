// The line splitter under the server-sent event streams: cut at any chunk boundaries, it gives
// the lines a plain reading of the whole stream gives, and never a line past its limit.

#include "fuzz_setup.hpp"
#include "runtime/line_splitter.hpp"

#include <optional>
#include <string>
#include <vector>

using zelto::fuzz::require;

namespace {

struct Reading {
    std::vector<std::string> lines;
    bool overflowed = false;
    std::string rest;
};

// Line ends LF, CR LF and lone CR, one byte at a time.
Reading read_whole(std::string_view data, std::size_t max_line) {
    Reading reading;
    std::string line;
    for (std::size_t i = 0; i < data.size(); ++i) {
        char c = data[i];
        if (c != '\r' && c != '\n') {
            line += c;
            if (line.size() > max_line) {
                reading.overflowed = true;
                return reading;
            }
            continue;
        }
        reading.lines.push_back(std::move(line));
        line.clear();
        if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n') ++i;
    }
    reading.rest = std::move(line);
    return reading;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const bool limited = input.ConsumeBool();
    const std::size_t max_line =
        limited ? input.ConsumeIntegralInRange<std::size_t>(0, 64) : std::string::npos;
    const auto lengths = zelto::fuzz::consume_chunk_lengths(input, 16, 32);
    const std::string stream = input.ConsumeRemainingBytesAsString();

    const Reading expected = read_whole(stream, max_line);

    zelto::runtime::LineSplitter splitter(max_line);
    std::vector<std::string> lines;
    for (std::string_view chunk : zelto::fuzz::cut(stream, lengths))
        for (auto& line : splitter.feed(chunk))
            lines.push_back(std::move(line));

    require(lines == expected.lines, "the lines depend on where the chunks were cut");
    require(splitter.overflowed() == expected.overflowed, "overflow differs from the limit");
    for (const auto& line : lines)
        require(line.size() <= max_line, "a line is longer than the limit");
    if (!expected.overflowed) {
        std::optional<std::string> last = splitter.finish();
        require(last.value_or("") == expected.rest, "the unterminated last line differs");
        require(!last || !last->empty(), "finish() gave an empty line");
    }
    return 0;
}
