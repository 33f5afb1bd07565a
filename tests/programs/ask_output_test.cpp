// Where `zelto ask` writes the answer: the pipe's filter and the terminal's redraws.
#include "programs/ask_output.hpp"
#include "support/screen.hpp"
#include "ui/markdown.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace zelto::programs {
namespace {

// Everything written to the write end of a pipe, read back once the output is done with.
class Capture {
public:
    // A non-blocking read end lets take() stop when the pipe is empty instead of waiting for more.
    Capture() { EXPECT_EQ(::pipe2(fds_, O_CLOEXEC | O_NONBLOCK), 0); }
    ~Capture() {
        ::close(fds_[0]);
        // The write end is checked before closing because its descriptor may be -1 when pipe2
        // failed.
        if (fds_[1] >= 0) ::close(fds_[1]);
    }
    int fd() const { return fds_[1]; }
    std::string take() {
        std::string text;
        char block[65536];
        for (ssize_t got; (got = ::read(fds_[0], block, sizeof block)) > 0;)
            text.append(block, static_cast<std::size_t>(got));
        return text;
    }
    void close_reader() {
        ::close(fds_[0]);
        // Putting /dev/null in place of the closed read end keeps take() and the destructor
        // working on a valid descriptor, while the pipe itself has no reader left.
        fds_[0] = ::open("/dev/null", O_RDONLY);
    }

private:
    int fds_[2] = {-1, -1};
};

TEST(AskPipeOutput, PiecesPassWithoutControlCharactersWhereverTheyAreCut) {
    struct Case {
        std::string name;
        std::vector<std::string> pieces;
        std::string written;
    };
    const std::vector<Case> cases = {
        {"text and white space", {"a\tb\n", "c\r\n"}, "a\tb\nc\r\n"},
        {"escape sequences lose their escape", {"x\x1b[2Jy\x07z\x7f"}, "x[2Jyz"},
        {"a C1 control", {"a\xc2\x9b""31mb"}, "a31mb"},
        {"a C1 control cut in two", {"a\xc2", "\x9b""b"}, "ab"},
        {"other two-byte characters cut in two", {"caf\xc3", "\xa9 \xc2", "\xa9"}, "caf\xc3\xa9 \xc2\xa9"},
        {"a lead byte at the very end", {"end\xc2"}, "end\xc2"},
        {"CJK", {"中文"}, "中文"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Capture capture;
        auto output = make_pipe_output(capture.fd());
        for (const auto& piece : c.pieces)
            output->append(piece);
        output->finish();
        EXPECT_EQ(capture.take(), c.written);
    }
}

TEST(AskPipeOutput, AReaderThatWentAwayEndsTheOutput) {
    // With SIGPIPE ignored, writing to a pipe without a reader returns an error instead of ending
    // the test process.
    std::signal(SIGPIPE, SIG_IGN);
    Capture capture;
    capture.close_reader();
    auto output = make_pipe_output(capture.fd());
    // The failed write surfaces as OutputClosed from the first append.
    EXPECT_THROW(output->append("anything"), OutputClosed);
}

// Plays back what the terminal output wrote, for the few sequences it uses: text from the
// start of a row, line feed, carriage return, cursor up, clear to the end of the screen, and
// colours (ignored).
struct Playback {
    // Rows start with one empty row; cursor is the index of the row being written.
    std::vector<std::string> rows{""};
    std::size_t cursor = 0;
    int furthest_up = 0;

    void play(const std::string& bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const char c = bytes[i];
            if (c == '\x1b') {
                // The search starts at i + 2, skipping the ESC and the '[' that follows it.
                std::size_t end = bytes.find_first_of("ABCDHJKm", i + 2);
                ASSERT_NE(end, std::string::npos);
                const std::string arguments = bytes.substr(i + 2, end - i - 2);
                if (bytes[end] == 'A') {
                    const int up = std::stoi(arguments);
                    furthest_up = std::max(furthest_up, up);
                    cursor -= static_cast<std::size_t>(up);
                } else if (bytes[end] == 'J') {
                    // Clearing to the end of the screen drops every row below the cursor and
                    // empties the cursor's row, since the output always writes from the start of a
                    // row.
                    rows.resize(cursor + 1);
                    rows[cursor].clear();
                } else {
                    ASSERT_EQ(bytes[end], 'm') << "unexpected sequence";
                }
                i = end;
            } else if (c == '\n') {
                // A line feed past the last row opens a new one, as a terminal scrolls.
                if (++cursor == rows.size()) rows.emplace_back();
            } else if (c != '\r') {
                rows[cursor] += c;
            }
        }
    }
    // Trailing spaces and trailing empty rows are dropped, so padding in a redraw does not count
    // against the reference drawing.
    std::vector<std::string> text() const {
        std::vector<std::string> shown = rows;
        for (auto& row : shown)
            row.erase(row.find_last_not_of(' ') + 1);
        while (!shown.empty() && shown.back().empty())
            shown.pop_back();
        return shown;
    }
};

const std::string ANSWER = "# Disk usage\n\nThe logs take most of it:\n\n"
                           "```bash\ndu -sh /var/* | sort -h\njournalctl --vacuum-size=200M\n```\n\n"
                           "| Dir | Size |\n|---|---|\n| /var/log | 2G |\n| /var/cache | 300M |\n\n"
                           "1. Check the logs\n2. Vacuum them\n\n"
                           "A long paragraph that wraps over several rows of the terminal because "
                           "it goes on and on about what the administrator could do next.\n";

// The whole answer rendered at once at the same width is the reference every playback must end as.
std::vector<std::string> rendered_whole(const std::string& answer, int width) {
    ui::MarkdownDocument document(answer);
    return testing::rows_of(testing::draw(document.render(width), width,
                                          document.line_count(width)));
}

// Plays the answer through a terminal output in pieces of `piece` bytes, drawing after each.
Playback play_in_pieces(std::size_t piece, int height) {
    Capture capture;
    // Sixty columns, the same width rendered_whole is given.
    auto output = make_terminal_output(capture.fd(), 60, height);
    Playback playback;
    for (std::size_t at = 0; at < ANSWER.size(); at += piece) {
        output->append(std::string_view(ANSWER).substr(at, piece));
        output->draw();
        playback.play(capture.take());
    }
    output->finish();
    playback.play(capture.take());
    return playback;
}

TEST(AskTerminalOutput, AnswersDrawnPieceByPieceEndAsTheWholeAnswerIsDrawn) {
    for (const std::size_t piece : {1u, 7u, 40u, 1000u}) {
        for (const int height : {12, 24}) {
            SCOPED_TRACE("pieces of " + std::to_string(piece) + ", height " +
                         std::to_string(height));
            const Playback playback = play_in_pieces(piece, height);
            EXPECT_EQ(playback.text(), rendered_whole(ANSWER, 60));
            // A cursor-up of at most height - 1 rows never moves above the first row of the
            // screen.
            EXPECT_LE(playback.furthest_up, height - 1);
        }
    }
}

TEST(AskTerminalOutput, ARedrawNeverReachesAboveTheScreen) {
    // A block taller than the screen has its top rows written for good while it grows; only
    // a table, whose columns widen as rows come, can then differ from the final drawing.
    const Playback playback = play_in_pieces(3, 5);
    EXPECT_LE(playback.furthest_up, 4);
    const auto whole = rendered_whole(ANSWER, 60);
    const auto shown = playback.text();
    ASSERT_EQ(shown.size(), whole.size());
    // Row count must match, but only the last six rows are compared with the whole drawing.
    EXPECT_EQ(std::vector(shown.end() - 6, shown.end()), std::vector(whole.end() - 6, whole.end()));
}

TEST(AskTerminalOutput, WhatFollowsASettledPartIsDrawnBelowIt) {
    Capture capture;
    auto output = make_terminal_output(capture.fd(), 60, 24);
    Playback playback;
    output->append("First **part**");
    output->draw();
    // Settling commits what is drawn, so text another writer puts on the terminal afterwards is
    // not overwritten.
    output->settle();
    playback.play(capture.take());
    // Another writer's line on the terminal; the next part must appear below it.
    playback.play("a question on the terminal\n");
    output->append("Second part");
    output->finish();
    playback.play(capture.take());
    EXPECT_EQ(playback.text(),
              (std::vector<std::string>{"First part", "a question on the terminal", "Second part"}));
}

} // namespace
} // namespace zelto::programs
