#include "programs/ask_output.hpp"

#include "platform/fd.hpp"
#include "ui/markdown.hpp"
#include "ui/text.hpp"

#include <algorithm>
#include <filesystem>
#include <ftxui/screen/screen.hpp>
#include <string>
#include <system_error>
#include <unistd.h>

namespace zelto::programs {

namespace {

void write_all(int fd, std::string_view bytes) {
    try {
        platform::write_all(fd, bytes, "standard output");
    } catch (const std::filesystem::filesystem_error& e) {
        if (e.code() == std::errc::broken_pipe) throw OutputClosed();
        throw;
    }
}

// Drops C0 controls other than tab, line feed and carriage return, DEL, and the C1 controls
// (U+0080..U+009F, two bytes in UTF-8), also when a piece ends inside one.
class ControlFilter {
public:
    std::string filter(std::string_view piece) {
        std::string out;
        out.reserve(piece.size());
        for (const char c : piece) {
            const auto byte = static_cast<unsigned char>(c);
            if (pending_lead_) {
                pending_lead_ = false;
                if (byte >= 0x80 && byte <= 0x9F) continue; // a C1 control
                out += '\xC2';
            }
            if (byte == 0xC2) {
                pending_lead_ = true;
                continue;
            }
            if ((byte < 0x20 && c != '\t' && c != '\n' && c != '\r') || byte == 0x7F) continue;
            out += c;
        }
        return out;
    }
    // A lead byte held back at the very end is written as it came.
    std::string flush() {
        if (!pending_lead_) return {};
        pending_lead_ = false;
        return "\xC2";
    }

private:
    bool pending_lead_ = false;
};

class PipeOutput final : public AnswerOutput {
public:
    PipeOutput(int fd, bool close_last_line)
        : fd_(fd)
        , close_last_line_(close_last_line) {}

    void append(std::string_view text) override { write(filter_.filter(text)); }
    void draw() override {}
    void settle() override {}
    void finish() override {
        write(filter_.flush());
        if (close_last_line_ && !ends_with_line_break_) write("\n");
    }

private:
    void write(const std::string& bytes) {
        if (bytes.empty()) return;
        write_all(fd_, bytes);
        ends_with_line_break_ = bytes.back() == '\n';
    }

    int fd_;
    bool close_last_line_;
    ControlFilter filter_;
    bool ends_with_line_break_ = true;
};

class TerminalOutput final : public AnswerOutput {
public:
    TerminalOutput(int fd, int width, int height)
        : fd_(fd)
        , width_(std::max(20, width))
        , height_(std::max(3, height)) {}

    void append(std::string_view text) override {
        if (text.empty()) return;
        document_.append(text);
        dirty_ = true;
    }

    void draw() override { redraw(false); }

    void settle() override {
        redraw(true);
        document_ = ui::MarkdownDocument();
        committed_ = 0;
    }

    void finish() override { redraw(true); }

private:
    // Rows from `committed_` on are written again; rows that can no longer change become
    // committed, and so do rows a redraw could not reach above the screen's top. Those are
    // final too, except in a table taller than the screen, whose columns may still widen.
    void redraw(bool final) {
        if (!dirty_ && !final) return;
        dirty_ = false;
        const int total = document_.line_count(width_);
        int stable = final ? total : document_.final_line_count(width_);
        stable = std::max({stable, total - (height_ - 1), committed_});
        std::string out;
        if (live_ > 0) out += "\r\x1b[" + std::to_string(live_) + "A";
        out += "\x1b[J";
        for (int row = committed_; row < total; ++row)
            out += render_row(row) + "\n";
        committed_ = stable;
        live_ = total - stable;
        write_all(fd_, out);
    }

    std::string render_row(int row) {
        const ui::Line& line = document_.line(width_, row);
        auto screen = ftxui::Screen::Create(ftxui::Dimension::Fixed(line.width() > 0 ? width_ : 1),
                                            ftxui::Dimension::Fixed(1));
        if (line.width() > 0) ftxui::Render(screen, ui::to_element(line));
        std::string text = screen.ToString();
        // Blank cells at the end are only padding: a row never ends at the terminal's last
        // column, where some terminals wrap.
        const auto end = text.find_last_not_of(' ');
        return end == std::string::npos ? std::string() : text.substr(0, end + 1);
    }

    int fd_;
    int width_;
    int height_;
    ui::MarkdownDocument document_;
    int committed_ = 0; // rows written for good
    int live_ = 0;      // rows written after them that a redraw replaces
    bool dirty_ = false;
};

} // namespace

std::unique_ptr<AnswerOutput> make_pipe_output(int fd) {
    // On a terminal (--plain) the shell's prompt must not start after the answer's last word;
    // a pipe or a file gets the answer exactly.
    return std::make_unique<PipeOutput>(fd, ::isatty(fd) == 1);
}

std::unique_ptr<AnswerOutput> make_terminal_output(int fd, int width, int height) {
    return std::make_unique<TerminalOutput>(fd, width, height);
}

} // namespace zelto::programs
