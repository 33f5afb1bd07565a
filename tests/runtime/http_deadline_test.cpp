/*
 * Checks the deadline tracker for one HTTP transfer by replaying timed transfer events into it and
 * asking for one verdict at a chosen moment. Each table row builds a fresh tracker with fixed pool
 * and write limits and its own read limit, feeds its events through run(), then calls check()
 * once. The verdict either carries words naming the limit that passed, or leaves that empty and
 * may give the next moment to check again. A second test follows whether the tracker asks for
 * upload progress as a body starts and finishes going out.
 */
#include "runtime/http_deadline.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace zelto::runtime {
namespace {

using namespace std::chrono_literals;
using ms = std::chrono::milliseconds;
using TimePoint = HttpDeadline::TimePoint;

// What the transfer reports, at a time in milliseconds after it was queued.
enum class Event { Connecting, SendingNoBody, SendingBody, UploadDone, Received, Pause, Resume };

// One event of a row, at an offset in milliseconds from queueing; every row lists its events in
// time order.
struct At {
    long ms;
    Event event;
};

// One table row: limits, events, the moment of the single check and what that check must report.
struct Case {
    const char* name;
    std::optional<ms> read; // pool and write limits are 1000 ms and 500 ms in every row
    std::vector<At> events;
    // Moment of the one check() call, in ms after queueing, made after all the row's events have
    // been fed.
    long check_at;
    std::optional<long> wake_at;   // expected, in ms after queueing
    const char* expired = nullptr; // expected words of the limit that passed
};

// Builds a fresh tracker for the row and replays each event at start plus its offset, then returns
// the verdict of one check. Pause and Resume share paused() with a flag, and both sending events
// share sending() with a flag for whether a body goes out. Because only the last check is
// returned, a row tests the state left after all its events, not the states in between.
HttpDeadline::Verdict run(const Case& c, TimePoint start) {
    HttpDeadline deadline({.pool = 1000ms, .write = 500ms, .read = c.read}, start);
    for (const At& at : c.events) {
        TimePoint now = start + ms(at.ms);
        switch (at.event) {
        // Connecting is the one event fed without a time.
        case Event::Connecting:
            deadline.connecting();
            break;
        case Event::SendingNoBody:
        case Event::SendingBody:
            deadline.sending(now, at.event == Event::SendingBody);
            break;
        case Event::UploadDone:
            deadline.upload_finished(now);
            break;
        case Event::Received:
            deadline.received(now);
            break;
        case Event::Pause:
        case Event::Resume:
            deadline.paused(at.event == Event::Pause, now);
            break;
        }
    }
    return deadline.check(start + ms(c.check_at));
}

// Worked rows: in "a pooled connection skips connecting", sending without a body at 10 plus the
// 200 ms read limit gives a wake at 210. In "every byte restarts the read limit", the last byte at
// 250 plus 200 gives 450, so a check at 449 is still in time. In "the write limit ends with the
// upload", the upload ends at 400 and the read limit gives 600, although the write limit counted
// from 20 would have passed at 520.
TEST(HttpDeadline, EachPhaseHasItsLimit) {
    const Case cases[] = {
        // Waiting for a free connection.
        {"queued, in time", 200ms, {}, 999, 1000},
        {"queued too long", 200ms, {}, 1000, std::nullopt, "no connection became free"},
        {"a new connection is curl's to limit",
         200ms,
         {{10, Event::Connecting}},
         5000,
         std::nullopt},
        {"a pooled connection skips connecting", 200ms, {{10, Event::SendingNoBody}}, 100, 210},
        // Sending the request.
        {"sending, no read limit: only the write limit",
         std::nullopt,
         {{10, Event::Connecting}, {20, Event::SendingBody}},
         300,
         520},
        {"sending, with a read limit: looks for the upload's end often",
         200ms,
         {{20, Event::SendingBody}},
         300,
         400},
        {"sending too long",
         200ms,
         {{20, Event::SendingBody}},
         520,
         std::nullopt,
         "write timed out"},
        {"the write limit ends with the upload",
         200ms,
         {{20, Event::SendingBody}, {400, Event::UploadDone}},
         550,
         600},
        {"an answer ends the upload",
         std::nullopt,
         {{20, Event::SendingBody}, {30, Event::Received}},
         5000,
         std::nullopt},
        // Waiting for the server.
        {"silence within the read limit", 200ms, {{20, Event::SendingNoBody}}, 219, 220},
        {"silence past the read limit",
         200ms,
         {{20, Event::SendingNoBody}},
         220,
         std::nullopt,
         "read timed out"},
        {"every byte restarts the read limit",
         200ms,
         {{20, Event::SendingNoBody}, {100, Event::Received}, {250, Event::Received}},
         449,
         450},
        {"no read limit: silence is fine",
         std::nullopt,
         {{20, Event::SendingNoBody}, {30, Event::Received}},
         100000,
         std::nullopt},
        // The consumer not reading is not silence from the server.
        {"paused for ages",
         200ms,
         {{20, Event::SendingNoBody}, {30, Event::Received}, {40, Event::Pause}},
         100000,
         std::nullopt},
        {"the read limit restarts when reading resumes",
         200ms,
         {{20, Event::SendingNoBody}, {30, Event::Pause}, {5000, Event::Resume}},
         5199,
         5200},
        {"and runs out after it",
         200ms,
         {{20, Event::SendingNoBody}, {30, Event::Pause}, {5000, Event::Resume}},
         5200,
         std::nullopt,
         "read timed out"},
    };
    // Both the event times and the expected wake times are this start plus a row's offsets.
    const TimePoint start{std::chrono::hours(1)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpDeadline::Verdict verdict = run(c, start);
        // A row that expects expiry checks only that the verdict's text contains its words, and
        // ignores the wake time.
        if (c.expired) {
            ASSERT_TRUE(verdict.expired);
            EXPECT_NE(verdict.expired->find(c.expired), std::string::npos) << *verdict.expired;
            continue;
        }
        // The streamed message is built only when the expectation fails, that is, when an expiry
        // text is present to print.
        EXPECT_FALSE(verdict.expired) << *verdict.expired;
        std::optional<TimePoint> wake;
        // A row with no expected wake compares against an empty optional, so the tracker must then
        // ask for no wake-up at all.
        if (c.wake_at) wake = start + ms(*c.wake_at);
        EXPECT_EQ(verdict.wake_at, wake);
    }
}

// Upload progress is wanted only between a sending() call that says a body goes out and
// upload_finished(). A request sent without a body never asks for it.
TEST(HttpDeadline, AsksForUploadProgressOnlyWhileABodyGoesOut) {
    const TimePoint start{};
    HttpDeadline deadline({.pool = 1000ms, .write = 500ms, .read = 200ms}, start);
    EXPECT_FALSE(deadline.wants_upload_progress());
    deadline.sending(start, true);
    EXPECT_TRUE(deadline.wants_upload_progress());
    deadline.upload_finished(start + 10ms);
    EXPECT_FALSE(deadline.wants_upload_progress());

    HttpDeadline no_body({.pool = 1000ms, .write = 500ms, .read = 200ms}, start);
    no_body.sending(start, false);
    EXPECT_FALSE(no_body.wants_upload_progress());
}

} // namespace
} // namespace zelto::runtime
