/*
 * Decides, for each phase of a transfer, which limit is running and when it runs out. The event
 * methods only move the phase and the time marks. check() reads them and returns either a time to
 * look again or the text of the limit that expired.
 */
#include "runtime/http_deadline.hpp"

#include <algorithm>

namespace zelto::runtime {

namespace {

std::string milliseconds_text(std::chrono::milliseconds value) {
    return std::to_string(value.count()) + " ms";
}

} // namespace

HttpDeadline::HttpDeadline(HttpLimits limits, TimePoint queued_at)
    : limits_(limits)
    , queued_at_(queued_at) {}

void HttpDeadline::connecting() {
    // Only a queued transfer moves to Connecting, so a call once sending has begun leaves the
    // phase where it is.
    if (phase_ == Phase::Queued) phase_ = Phase::Connecting;
}

void HttpDeadline::sending(TimePoint now, bool has_body) {
    phase_ = Phase::Sending;
    sending_since_ = now;
    last_activity_ = now;
    upload_done_ = !has_body;
}

void HttpDeadline::upload_finished(TimePoint now) {
    if (upload_done_) return;
    upload_done_ = true;
    // max keeps the activity mark from moving back behind a later one.
    last_activity_ = std::max(last_activity_, now);
}

void HttpDeadline::received(TimePoint now) {
    phase_ = Phase::Receiving;
    upload_done_ = true;
    last_activity_ = now;
}

void HttpDeadline::paused(bool on, TimePoint now) {
    paused_ = on;
    // Silence starts counting again only from the moment the consumer reads on.
    if (!on) last_activity_ = std::max(last_activity_, now);
}

HttpDeadline::Verdict HttpDeadline::check(TimePoint now) const {
    switch (phase_) {
    case Phase::Queued: {
        // Example: queued at 0 with a pool limit of 30000 ms, a check at 12 s asks to be woken at
        // 30 s; a check at 30 s fails.
        TimePoint limit = queued_at_ + limits_.pool;
        if (now >= limit)
            return {std::nullopt,
                    "no connection became free within " + milliseconds_text(limits_.pool)};
        return {limit, std::nullopt};
    }
    case Phase::Connecting:
        // Nothing to watch here: curl enforces the connect limit itself.
        return {};
    case Phase::Sending:
    case Phase::Receiving:
        break;
    }
    std::optional<TimePoint> wake;
    if (!upload_done_) {
        TimePoint limit = sending_since_ + limits_.write;
        if (now >= limit)
            return {std::nullopt, "write timed out: the request was not sent within " +
                                      milliseconds_text(limits_.write)};
        wake = limit;
        // The read limit starts once the upload is out: look for that often.
        if (limits_.read) wake = std::min(*wake, now + UPLOAD_CHECK_INTERVAL);
        return {wake, std::nullopt};
    }
    if (!limits_.read || paused_) return {};
    // Example: with a read limit of 5000 ms and last activity at 10 s, the transfer expires at 15
    // s unless bytes arrive or it is paused.
    TimePoint limit = last_activity_ + *limits_.read;
    if (now >= limit)
        return {std::nullopt,
                "read timed out: no data from the server for " + milliseconds_text(*limits_.read)};
    return {limit, std::nullopt};
}

} // namespace zelto::runtime
