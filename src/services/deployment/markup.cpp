/*
 * Turns the installer scripts' ANSI colour sequences into the progress log's colour tags, then
 * balances those tags within each line. DeploymentState::add_log calls ansi_to_markup first and
 * balance_colour_tags on its result.
 */
#include "services/deployment/markup.hpp"

#include "platform/text.hpp"

#include <array>
#include <utility>
#include <vector>

namespace zelto::services::deployment {

namespace {

// Replacements insert no escape character, so one replacement cannot create a match for a later
// entry, and the order of the entries does not change the result.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> ANSI_TAGS{{
    {"\x1b[34m", "[blue]"},
    {"\x1b[32m", "[green]"},
    {"\x1b[31m", "[red]"},
    {"\x1b[33m", "[yellow]"},
    {"\x1b[0;32m", "[green]"},
    {"\x1b[0;33m", "[yellow]"},
    {"\x1b[0;34m", "[blue]"},
    {"\x1b[0m", "[/]"},
}};

constexpr std::array<std::string_view, 4> OPENERS{"[blue]", "[green]", "[red]", "[yellow]"};
constexpr std::array<std::string_view, 5> CLOSERS{"[/]", "[/blue]", "[/green]", "[/red]",
                                                  "[/yellow]"};

// The length of the colour tag at `at`, and whether it opens.
std::pair<std::size_t, bool> tag_at(std::string_view text, std::size_t at) {
    // Openers are tried before closers. No tag in either list starts another, so the first match
    // is the only one; {0, false} means no colour tag.
    for (auto tag : OPENERS)
        if (text.substr(at).starts_with(tag)) return {tag.size(), true};
    for (auto tag : CLOSERS)
        if (text.substr(at).starts_with(tag)) return {tag.size(), false};
    return {0, false};
}

} // namespace

std::string ansi_to_markup(std::string_view line) {
    std::string text(line);
    for (auto [sequence, tag] : ANSI_TAGS)
        text = platform::replace_all(std::move(text), sequence, tag);
    return text;
}

std::string balance_colour_tags(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    std::size_t open = 0;
    for (std::size_t at = 0; at < line.size();) {
        // Only a '[' can start a tag. Anything else, including other markup such as "[cyan]", is
        // copied one character at a time.
        auto [length, opens] = line[at] == '[' ? tag_at(line, at) : std::pair{0ul, false};
        if (length == 0) {
            out += line[at++];
            continue;
        }
        if (opens) {
            ++open;
            out += line.substr(at, length);
        } else if (open > 0) {
            --open;
            out += line.substr(at, length);
        }
        at += length;
    }
    for (; open > 0; --open)
        out += "[/]";
    return out;
}

} // namespace zelto::services::deployment
