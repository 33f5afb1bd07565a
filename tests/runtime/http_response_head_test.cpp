/*
 * Checks ResponseHead, which takes the header lines of a response one at a time and settles its
 * final status and headers. Each table case feeds its lines in order and records which feed() call
 * returned true, which marks the head as complete. Interim 1xx heads and redirects that are being
 * followed are passed over, and lines after the final head change nothing. Two further tests cover
 * body_started() making the last head final, and find_header() looking names up regardless of
 * case.
 */
#include "runtime/http_response_head.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace zelto::runtime {
namespace {

// One table case: the redirect setting, the raw lines, and the status, headers, finality and
// completing line expected.
struct Case {
    const char* name;
    bool follow_redirects;
    std::vector<std::string> lines; // as curl hands them over, line ends included
    long status;
    Headers headers;
    // Whether the head counts as the answer after all lines have been fed.
    bool final;
    int completed_at = -1; // index of the line that completed the final head
};

// Edge cases in the table: "folded value" never gets its blank line, so it stays not final with
// completed_at at -1. Its tab-indented line joins the previous value with one space, and the line
// without a colon is dropped. A redirect that carries Location is skipped only while redirects are
// followed, and a 304 without Location ends the head. A status that is not a number reads as 0 and
// the head never becomes final.
TEST(ResponseHead, OnlyTheHeadBeforeTheBodyCounts) {
    const Case cases[] = {
        {"plain answer",
         true,
         {"HTTP/1.1 200 OK\r\n", "Content-Type: text/plain\r\n", "X-A:  spaced \r\n", "\r\n"},
         200,
         {{"Content-Type", "text/plain"}, {"X-A", "spaced"}},
         true,
         3},
        {"no reason phrase, LF only", true, {"HTTP/1.1 204\n", "\n"}, 204, {}, true, 1},
        {"1xx first",
         true,
         {"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 201 Created\r\n", "A: 1\r\n", "\r\n"},
         201,
         {{"A", "1"}},
         true,
         4},
        {"a followed redirect is not the answer",
         true,
         {"HTTP/1.1 302 Found\r\n", "Location: /there\r\n", "\r\n", "HTTP/2 200\r\n", "\r\n"},
         200,
         {},
         true,
         4},
        {"without following, the redirect is the answer",
         false,
         {"HTTP/1.1 302 Found\r\n", "Location: /login\r\n", "\r\n"},
         302,
         {{"Location", "/login"}},
         true,
         2},
        {"a 3xx without Location is the answer",
         true,
         {"HTTP/1.1 304 Not Modified\r\n", "\r\n"},
         304,
         {},
         true,
         1},
        {"folded value, line without colon, empty value",
         true,
         {"HTTP/1.1 200 OK\r\n", "X-Long: one\r\n", "\t two\r\n", "garbage\r\n", "X-Empty:\r\n"},
         200,
         {{"X-Long", "one two"}, {"X-Empty", ""}},
         false},
        {"trailers change nothing",
         true,
         {"HTTP/1.1 200 OK\r\n", "\r\n", "X-Trailer: late\r\n", "HTTP/1.1 500 Oops\r\n"},
         200,
         {},
         true,
         1},
        {"a status that is no number", true, {"HTTP/1.1 abc\r\n", "\r\n"}, 0, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResponseHead head(c.follow_redirects);
        // -1 stands for "no feed call reported completion"; a second true from feed() fails the
        // case.
        int completed_at = -1;
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            if (head.feed(c.lines[i])) {
                EXPECT_EQ(completed_at, -1) << "completed twice";
                completed_at = static_cast<int>(i);
            }
        }
        EXPECT_EQ(head.status(), c.status);
        EXPECT_EQ(head.headers(), c.headers);
        EXPECT_EQ(head.final(), c.final);
        EXPECT_EQ(completed_at, c.completed_at);
    }
}

TEST(ResponseHead, TheBodyMakesTheLastHeadFinal) {
    ResponseHead head(true);
    // HTTP/1.0 head with no blank line after it: only the start of the body can settle it.
    head.feed("HTTP/1.0 200 OK\n");
    EXPECT_FALSE(head.final());
    head.body_started();
    EXPECT_TRUE(head.final());
    EXPECT_EQ(head.status(), 200);
}

TEST(ResponseHead, FindsHeadersWithoutCase) {
    // The two entries differ only in case; the lookup returns the value of the first one in order.
    Headers headers{{"Location", "/a"}, {"location", "/b"}};
    ASSERT_NE(find_header(headers, "LOCATION"), nullptr);
    EXPECT_EQ(*find_header(headers, "LOCATION"), "/a");
    EXPECT_EQ(find_header(headers, "Content-Type"), nullptr);
}

} // namespace
} // namespace zelto::runtime
