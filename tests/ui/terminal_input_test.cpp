/*
 * Checks TerminalInputParser, which turns raw terminal bytes into FTXUI events. UTF-8 text becomes
 * character events, escape sequences become keys, a bracketed paste becomes one paste event, and
 * malformed bytes are dropped. feed() returns the events its bytes complete and holds the rest,
 * while timeout() settles what a pause ends, such as a lone escape. Each table case runs whole,
 * split in two at every offset and byte by byte, so the result cannot depend on how reads cut the
 * input.
 */
#include "ui/keys.hpp"
#include "ui/terminal_input.hpp"

#include <gtest/gtest.h>

namespace zelto::ui {
namespace {
using ftxui::Event;

// Renders events as one string: pastes as <paste:text>, and others as <char:...> or <key:...> from
// their input bytes, with each escape byte shown as ^. This makes a mismatch print readably.
std::string describe(const std::vector<Event>& events) {
    std::string text;
    for (const auto& event : events) {
        // Pastes are matched first because their text may hold escapes and line breaks that would
        // otherwise print as a key.
        if (auto paste = pasted_text(event)) {
            text += "<paste:" + *paste + ">";
            continue;
        }
        std::string input = event.input();
        for (char& c : input)
            if (c == '\x1B') c = '^';
        text += (event.is_character() ? "<char:" : "<key:") + input + ">";
    }
    return text;
}

// Feeds `bytes` whole, in every two-way split and byte by byte; all must agree.
void expect_events(const std::string& bytes, const std::vector<Event>& expected) {
    const std::string want = describe(expected);
    // Each run uses a fresh parser and ends with timeout(), as a pause after the last read would.
    // This way a trailing lone escape still comes out as Escape.
    auto run = [](const std::vector<std::string>& chunks) {
        TerminalInputParser parser;
        std::vector<Event> events;
        for (const auto& chunk : chunks) {
            auto got = parser.feed(chunk);
            events.insert(events.end(), got.begin(), got.end());
        }
        auto rest = parser.timeout();
        events.insert(events.end(), rest.begin(), rest.end());
        return describe(events);
    };
    EXPECT_EQ(run({bytes}), want) << "whole";
    // Splits run from 1 to size minus 1, so both chunks are non-empty. For a three-byte arrow
    // sequence that means splits at 1 and 2.
    for (size_t split = 1; split < bytes.size(); ++split)
        EXPECT_EQ(run({bytes.substr(0, split), bytes.substr(split)}), want) << "split at " << split;
    std::vector<std::string> single;
    for (char c : bytes)
        single.emplace_back(1, c);
    EXPECT_EQ(run(single), want) << "byte by byte";
}

TEST(TerminalInputParser, TurnsBytesIntoFtxuiEvents) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<Event> events;
    };
    const Case cases[] = {
        {"text", "ab", {Event::Character('a'), Event::Character('b')}},
        {"utf-8", "中✓", {Event::Character("中"), Event::Character("✓")}},
        {"controls",
         "\x03\x11\x13\n\t\x7F",
         {Event::Special("\x03"), Event::Special("\x11"), Event::Special("\x13"), Event::Return,
          Event::Tab, Event::Backspace}},
        {"arrows", "\x1B[A\x1B[1;5C", {Event::ArrowUp, Event::ArrowRightCtrl}},
        {"application-mode arrows", "\x1BOA\x1BOD", {Event::ArrowUp, Event::ArrowLeft}},
        {"home and end variants",
         "\x1B[1~\x1B[4~\x1BOH\x1B[F",
         {Event::Home, Event::End, Event::Home, Event::End}},
        {"function keys", "\x1BOP\x1B[15~\x1B[24~", {Event::F1, Event::F5, Event::F12}},
        {"delete and page keys",
         "\x1B[3~\x1B[5~\x1B[6~",
         {Event::Delete, Event::PageUp, Event::PageDown}},
        {"shift-tab", "\x1B[Z", {Event::TabReverse}},
        {"alt+key",
         "\x1B"
         "x",
         {Event::Special("\x1B"
                         "x")}},
        {"lone escape at a pause", "\x1B", {Event::Escape}},
        {"escape escape", "\x1B\x1B[A", {Event::Escape, Event::ArrowUp}},
        {"paste with line breaks",
         "x\x1B[200~ls -l\nrm -rf /\n\x1B[201~y",
         {Event::Character('x'), paste_event("ls -l\nrm -rf /\n"), Event::Character('y')}},
        {"empty paste", "\x1B[200~\x1B[201~", {paste_event("")}},
        {"paste holding escapes", "\x1B[200~\x1B[A\x1B[201~", {paste_event("\x1B[A")}},
        {"a broken sequence keeps the key after it", "\x1B[1\x03", {Event::Special("\x03")}},
        {"invalid utf-8 is dropped",
         "a\xFF\x80"
         "b",
         {Event::Character('a'), Event::Character('b')}},
        {"overlongs, surrogates and cut characters are dropped",
         "\xC0\xAF\xED\xA0\x80\xE4\xB8"
         "b",
         {Event::Character('b')}},
        {"escape before a malformed character is the Escape key",
         "\x1B\xFF"
         "b",
         {Event::Escape, Event::Character('b')}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_events(c.bytes, c.events);
    }
}

// feed() returns nothing while a sequence or a UTF-8 character is incomplete, and pending()
// reports the held bytes; the next feed completes them. A paste works differently: only its end
// marker closes it, timeout() leaves it open, and text from separate feeds joins into one event.
TEST(TerminalInputParser, HoldsIncompleteInputUntilMoreArrivesOrAPause) {
    TerminalInputParser parser;
    EXPECT_TRUE(parser.feed("\x1B[").empty());
    EXPECT_TRUE(parser.pending());
    EXPECT_EQ(describe(parser.feed("B")), describe({Event::ArrowDown}));
    EXPECT_FALSE(parser.pending());

    EXPECT_TRUE(parser.feed("\xE4\xB8").empty()) << "half a character waits";
    EXPECT_EQ(describe(parser.feed("\xAD")), describe({Event::Character("中")}));

    EXPECT_TRUE(parser.feed("\x1B[200~partial").empty()) << "a paste is one event";
    EXPECT_TRUE(parser.timeout().empty()) << "a pause does not end a paste";
    EXPECT_EQ(describe(parser.feed(" rest\x1B[201~")), describe({paste_event("partial rest")}));
}

// Two hundred digits inside one sequence are dropped rather than held. So the final A yields no
// ArrowUp, the z after it still arrives, and nothing stays pending.
TEST(TerminalInputParser, DropsOverlongOrBrokenSequences) {
    TerminalInputParser parser;
    std::string garbage = "\x1B[" + std::string(200, '1') + "A";
    auto events = parser.feed(garbage + "z");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(describe({events.back()}), describe({Event::Character('z')}));
    for (const auto& event : events)
        EXPECT_NE(event, Event::ArrowUp);
    EXPECT_FALSE(parser.pending());
}

TEST(TerminalInputParser, TellsEnterFromCtrlJOnceEnterSendsCarriageReturn) {
    struct Case {
        TerminalInputParser::EnterKey enter;
        std::string bytes;
        std::vector<Event> events;
    };
    using Enter = TerminalInputParser::EnterKey;
    // With carriage_return, CR is Return and LF is CTRL_J. Inside a paste, both CR LF and a lone
    // CR become LF, so pasting a, CR LF, b, CR, c gives a, b and c joined by line feeds.
    const Case cases[] = {
        {Enter::carriage_return,
         "a\rb",
         {Event::Character('a'), Event::Return, Event::Character('b')}},
        {Enter::carriage_return, "\n", {CTRL_J}},
        {Enter::carriage_return, "\x1B\r", {ALT_RETURN}},
        {Enter::carriage_return,
         "x\x1B[200~a\r\nb\rc\x1B[201~",
         {Event::Character('x'), paste_event("a\nb\nc")}},
        // While the tty turns CR into LF, Enter and Ctrl+J are one key; Alt+Enter still works.
        {Enter::line_feed, "\n", {Event::Return}},
        {Enter::line_feed, "\x1B\n", {ALT_RETURN}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(describe(c.events));
        // Each case gets its own parser in the given Enter mode and is flushed with timeout()
        // after a single feed.
        TerminalInputParser parser(c.enter);
        auto events = parser.feed(c.bytes);
        auto rest = parser.timeout();
        events.insert(events.end(), rest.begin(), rest.end());
        EXPECT_EQ(describe(events), describe(c.events));
    }
}

// pasted_text gives the text only for events made by paste_event; characters and keys yield an
// empty result.
TEST(PasteEvent, IsRecognisedOnlyForPastes) {
    EXPECT_EQ(pasted_text(paste_event("a\nb")), "a\nb");
    EXPECT_FALSE(pasted_text(Event::Character('a')));
    EXPECT_FALSE(pasted_text(Event::ArrowUp));
}

} // namespace
} // namespace zelto::ui
