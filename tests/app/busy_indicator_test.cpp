/*
 * Tests the busy indicator's text at a given clock time and its redraw timer on an io_context. The
 * first test checks the spinner frame, the whole seconds and the label while active, the empty
 * text before start and after stop, and that a control sequence in the label is dropped; the
 * second runs the loop in real time to bound the redraw callbacks and checks that nothing stays
 * scheduled after stop().
 */
#include "app/chat/busy_indicator.hpp"
#include "i18n/manager.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace zelto::app {
namespace {

using namespace std::chrono_literals;
using Clock = BusyIndicator::Clock;

TEST(BusyIndicatorTest, ShowsASpinnerWhatRunsAndTheSecondsOnlyWhileActive) {
    boost::asio::io_context io;
    BusyIndicator busy(io.get_executor(), {});
    const auto t0 = Clock::now();
    EXPECT_EQ(busy.text(t0), "");

    busy.start("Running: df -h \x1B]0;title\x07", t0);
    struct Case {
        Clock::duration at;
        std::string text;
    };
    // Frame and seconds come from the time since start: 0 ms and 250 ms both show 0 s with
    // different frames, and 3100 ms shows 3 s.
    const Case cases[] = {
        {0ms, "⠋ " + i18n::_("{seconds} s", {{"seconds", "0"}}) + " · Running: df -h "},
        {250ms, "⠹ " + i18n::_("{seconds} s", {{"seconds", "0"}}) + " · Running: df -h "},
        {3100ms, "⠙ " + i18n::_("{seconds} s", {{"seconds", "3"}}) + " · Running: df -h "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(busy.text(t0 + c.at), c.text);

    busy.stop();
    EXPECT_EQ(busy.text(t0 + 4s), "");
}

TEST(BusyIndicatorTest, RedrawsAtMostTenTimesASecondAndSetsNoTimerWhenIdle) {
    boost::asio::io_context io;
    int redraws = 0;
    BusyIndicator busy(io.get_executor(), [&redraws] { ++redraws; });
    busy.start("Asking fake-model");
    // Over 550 ms, at most ten redraws a second allow about five; the bounds 3 to 6 leave slack
    // for timer timing.
    io.run_for(550ms);
    EXPECT_GE(redraws, 3);
    EXPECT_LE(redraws, 6);

    busy.stop();
    io.restart();
    io.poll(); // the cancelled wait completes
    const int after_stop = redraws;
    io.restart();
    // run_for returns the number of handlers run; 0 shows no timer was armed again after stop().
    EXPECT_EQ(io.run_for(300ms), 0u) << "nothing is left to run while idle";
    EXPECT_EQ(redraws, after_stop);
}

} // namespace
} // namespace zelto::app
