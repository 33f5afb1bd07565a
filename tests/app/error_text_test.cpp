/*
 * Checks that format_error_message turns any exception into one short sentence for the user, and
 * that osc52_sequence builds the clipboard escape. Status errors take their prefix from the code
 * and keep the server's message. Plain exceptions take the sentence of the first group of words
 * their text matches. The project's HttpError is judged by its text first and by its kind when no
 * word matches. An exception_ptr is judged by whatever it holds. Each case feeds one exception and
 * compares the exact string.
 */
#include "app/chat/clipboard.hpp"
#include "app/shell/error_text.hpp"
#include "backend/tessal/exceptions.hpp"
#include "runtime/http_error.hpp"

#include <gtest/gtest.h>
#include <stdexcept>

namespace zelto::app {
namespace {

// From 400 up the code alone picks the prefix: 500 reads as a server error, and 404 and 401 as a
// failed request, each followed by the server's own message.
TEST(ErrorTextTest, StatusErrorsShowTheServersMessage) {
    EXPECT_EQ(format_error_message(backend::tessal::TessalAPIError(500, "database down")),
              "Server error: database down");
    EXPECT_EQ(format_error_message(backend::tessal::TessalAPIError(404, "no such agent")),
              "Request failed: no such agent");
    EXPECT_EQ(format_error_message(backend::ApiStatusError(401, "bad key")),
              "Request failed: bad key");
    // Below 400 the text decides: "HTTP 302: moved" mentions http.
    EXPECT_EQ(format_error_message(backend::ApiStatusError(302, "moved")),
              "Server response error, please try again later");
}

TEST(ErrorTextTest, TheFirstMatchingGroupOfWordsNamesTheProblem) {
    // Each row maps one message to one sentence. The last row matches no group, so it falls back
    // to the generic prefix followed by the text itself.
    const std::pair<const char*, const char*> cases[] = {
        {"Connection timed out", "Request timeout, please try again later"},
        {"Connection refused",
         "Network connection interrupted, please check network and try again"},
        {"Broken pipe while sending",
         "Network connection interrupted, please check network and try again"},
        {"Could not resolve host: example.invalid",
         "Network connection error, please check network and try again"},
        {"Host unreachable", "Network connection error, please check network and try again"},
        {"unexpected response body", "Server response error, please try again later"},
        {"invalid token", "Data format error, please try again later"},
        {"JSON parse failed", "Data format error, please try again later"},
        {"Unauthorized", "Authentication failed, please check configuration"},
        {"something odd", "Error processing command: something odd"},
    };
    for (const auto& [text, expected] : cases) {
        // All rows share one EXPECT, so the trace labels a failure with the input that caused it.
        SCOPED_TRACE(text);
        EXPECT_EQ(format_error_message(std::runtime_error(text)), expected);
    }
}

TEST(ErrorTextTest, OurHttpErrorsAreClassifiedByTheirTextThenTheirType) {
    // The text "read limit reached" holds no timeout word, yet the error made by the timeout
    // factory still reads as a timeout.
    EXPECT_EQ(format_error_message(runtime::HttpError::timeout("read limit reached")),
              "Request timeout, please try again later");
    // Text without any known word: the HTTP layer's type still tells a server problem.
    runtime::HttpError odd(runtime::HttpErrorKind::Other, CURLE_OK, "", "weird");
    EXPECT_EQ(format_error_message(odd), "Server response error, please try again later");
    // An over-long line says what happened, whatever words its text holds.
    runtime::HttpError long_line(runtime::HttpErrorKind::LineTooLong, CURLE_OK, "",
                                 "a line of the response is longer than 8 MB");
    EXPECT_EQ(format_error_message(long_line),
              "The server sent a line too long to read; the answer was stopped");
}

TEST(ErrorTextTest, AnythingThrownHasAText) {
    EXPECT_EQ(format_error_message(std::make_exception_ptr(std::runtime_error("x y"))),
              "Error processing command: x y");
    // A thrown int is not a std::exception and has no text, so the generic prefix carries "unknown
    // error".
    EXPECT_EQ(format_error_message(std::make_exception_ptr(42)),
              "Error processing command: unknown error");
}

TEST(ClipboardTest, Osc52SequenceAndItsTmuxPassthrough) {
    // For "hi", the base64 of the text sits between ESC ] 52;c; and a single BEL. In tmux mode the
    // same sequence is wrapped in a DCS passthrough: the inner ESC is doubled and the wrapper ends
    // with ESC backslash.
    EXPECT_EQ(osc52_sequence("hi", false), "\x1B]52;c;aGk=\x07");
    EXPECT_EQ(osc52_sequence("hi", true), "\x1BPtmux;\x1B\x1B]52;c;aGk=\x07\x1B\\");
    // Whatever the text holds, only base64 goes out: no byte of it can end the sequence.
    const std::string sneaky = "\x07\x1B]0;title\x07";
    const std::string sequence = osc52_sequence(sneaky, false);
    EXPECT_EQ(sequence.find("title"), std::string::npos);
    // Exactly one BEL is left, the terminator, because the input's own BEL bytes only reach the
    // output as base64.
    EXPECT_EQ(std::count(sequence.begin(), sequence.end(), '\x07'), 1);
}

} // namespace
} // namespace zelto::app
