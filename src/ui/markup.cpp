#include "ui/markup.hpp"

#include "ui/sanitize.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

namespace zelto::ui {

using namespace ftxui;

namespace {

// A word of a tag: a flag it sets, or else a colour, with how the terminal shows that colour.
struct Word {
    std::string_view name;
    bool MarkupStyle::*flag = nullptr;
    MarkupColour colour = MarkupColour::None;
    Color::Palette16 shown = Color::Black; // colours only

    void apply(MarkupStyle& style) const {
        if (flag != nullptr)
            style.*flag = true;
        else
            style.colour = colour;
    }
};

constexpr std::array<Word, 9> WORDS{{
    {"bold", &MarkupStyle::bold},
    {"dim", &MarkupStyle::dim},
    {"italic", &MarkupStyle::italic},
    {"green", nullptr, MarkupColour::Green, Color::Green},
    {"red", nullptr, MarkupColour::Red, Color::Red},
    {"yellow", nullptr, MarkupColour::Yellow, Color::Yellow},
    {"cyan", nullptr, MarkupColour::Cyan, Color::Cyan},
    {"blue", nullptr, MarkupColour::Blue, Color::Blue},
    {"magenta", nullptr, MarkupColour::Magenta, Color::Magenta},
}};

// The words of a tag separated by single blanks, or nothing when one is not in the set.
std::optional<std::string> tag_words(std::string_view content) {
    std::string words;
    std::size_t at = 0;
    while (at < content.size()) {
        if (content[at] == ' ') {
            ++at;
            continue;
        }
        const std::size_t end = std::min(content.find(' ', at), content.size());
        const std::string_view word = content.substr(at, end - at);
        bool known = false;
        for (const auto& entry : WORDS)
            known = known || entry.name == word;
        if (!known) return std::nullopt;
        if (!words.empty()) words += ' ';
        words += word;
        at = end;
    }
    if (words.empty()) return std::nullopt;
    return words;
}

void apply_words(std::string_view words, MarkupStyle& style) {
    for (const auto& entry : WORDS) {
        for (std::size_t at = 0; at < words.size();) {
            const std::size_t end = std::min(words.find(' ', at), words.size());
            if (words.substr(at, end - at) == entry.name) entry.apply(style);
            at = end + 1;
        }
    }
}

// The open tags, innermost last.
class TagStack {
public:
    MarkupStyle style() const {
        MarkupStyle style;
        for (const auto& words : open_)
            apply_words(words, style);
        return style;
    }
    void open(std::string words) { open_.push_back(std::move(words)); }
    // Closes the innermost tag, or the innermost with `words`; false when none matches.
    bool close(std::string_view words) {
        for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
            if (!words.empty() && *it != words) continue;
            open_.erase(std::next(it).base());
            return true;
        }
        return false;
    }

private:
    std::vector<std::string> open_;
};

void append(std::vector<MarkupSpan>& spans, std::string_view text, const MarkupStyle& style) {
    if (text.empty()) return;
    if (!spans.empty() && spans.back().style == style)
        spans.back().text += text;
    else
        spans.push_back({std::string(text), style});
}

Decorator decorator_of(const MarkupStyle& style) {
    Decorator decorate = nothing;
    for (const auto& word : WORDS)
        if (word.flag == nullptr && word.colour == style.colour) decorate = decorate | color(word.shown);
    if (style.bold) decorate = decorate | bold;
    if (style.dim) decorate = decorate | dim;
    // FTXUI 5 draws no italic; the rest of the program shows it underlined too.
    if (style.italic) decorate = decorate | underlined;
    return decorate;
}

// The spans of each line of the markup.
std::vector<std::vector<MarkupSpan>> lines_of(std::string_view markup) {
    std::vector<std::vector<MarkupSpan>> lines(1);
    for (const auto& span : parse_markup(markup)) {
        std::string_view rest = span.text;
        for (auto newline = rest.find('\n'); newline != std::string_view::npos;
             newline = rest.find('\n')) {
            append(lines.back(), rest.substr(0, newline), span.style);
            lines.emplace_back();
            rest.remove_prefix(newline + 1);
        }
        append(lines.back(), rest, span.style);
    }
    return lines;
}

} // namespace

std::vector<MarkupSpan> parse_markup(std::string_view markup) {
    // Made safe first, so that no escape sequence's bracket can be taken for a tag.
    const std::string safe = sanitize_for_terminal(markup);
    const std::string_view text = safe;
    std::vector<MarkupSpan> spans;
    TagStack tags;
    std::string run;
    auto flush = [&] {
        append(spans, run, tags.style());
        run.clear();
    };
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        if (c == '\\' && at + 1 < text.size() && (text[at + 1] == '[' || text[at + 1] == '\\')) {
            run += text[at + 1];
            at += 2;
            continue;
        }
        const std::size_t close = c == '[' ? text.find(']', at) : std::string_view::npos;
        const std::string_view content = close == std::string_view::npos
                                             ? std::string_view{}
                                             : text.substr(at + 1, close - at - 1);
        if (close == std::string_view::npos || content.find('[') != std::string_view::npos) {
            run += c;
            ++at;
            continue;
        }
        bool taken = false;
        if (content.starts_with('/')) {
            const auto words = tag_words(content.substr(1));
            if (content.size() == 1 || words) {
                const std::string closing = words.value_or("");
                flush();
                taken = tags.close(closing);
            }
        } else if (auto words = tag_words(content)) {
            flush();
            tags.open(std::move(*words));
            taken = true;
        }
        if (taken) {
            at = close + 1;
        } else {
            run += c;
            ++at;
        }
    }
    flush();
    return spans;
}

std::string escape_markup(std::string_view text) {
    // Made safe first: an escape character left at the end of untrusted text would join the
    // markup that follows it (a closing tag) into one terminal sequence, which the parser's
    // own sanitising then removes, tag and all.
    const std::string safe = sanitize_for_terminal(text);
    std::string out;
    out.reserve(safe.size());
    for (char c : safe) {
        if (c == '[' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

std::string markup_plain_text(std::string_view markup) {
    std::string out;
    for (const auto& span : parse_markup(markup))
        out += span.text;
    return out;
}

Element render_markup(std::string_view markup) {
    Elements rows;
    for (const auto& line : lines_of(markup)) {
        Elements parts;
        for (const auto& span : line)
            parts.push_back(text(span.text) | decorator_of(span.style));
        rows.push_back(hbox(std::move(parts)));
    }
    return rows.size() == 1 ? std::move(rows.front()) : vbox(std::move(rows));
}

Element render_markup_paragraph(std::string_view markup) {
    Elements rows;
    for (const auto& line : lines_of(markup)) {
        // One element per word with the blank after it, so that the flow breaks at blanks.
        Elements words;
        for (const auto& span : line) {
            const std::string_view rest = span.text;
            for (std::size_t at = 0; at < rest.size();) {
                const std::size_t blank = rest.find(' ', at);
                const std::size_t end = blank == std::string_view::npos ? rest.size() : blank + 1;
                words.push_back(text(std::string(rest.substr(at, end - at))) |
                                decorator_of(span.style));
                at = end;
            }
        }
        rows.push_back(words.empty() ? text("") : hflow(std::move(words)));
    }
    return rows.size() == 1 ? std::move(rows.front()) : vbox(std::move(rows));
}

Element render_markup_range(std::string_view markup, std::size_t begin, std::size_t end) {
    Elements parts;
    std::size_t at = 0; // where the span starts in the plain text
    for (const auto& span : parse_markup(markup)) {
        const std::size_t from = std::max(at, begin);
        const std::size_t to = std::min(at + span.text.size(), end);
        if (from < to)
            parts.push_back(text(span.text.substr(from - at, to - from)) |
                            decorator_of(span.style));
        at += span.text.size();
        if (at >= end) break;
    }
    return hbox(std::move(parts));
}

} // namespace zelto::ui
