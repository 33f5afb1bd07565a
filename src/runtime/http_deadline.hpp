#pragma once

// When one transfer has waited too long, for the limits curl has no option for: the wait for
// a free pooled connection, sending the request, and silence from the server. No I/O and no
// clock of its own: the transfer reports what happened and when, and asks check() at the
// time it names. curl itself enforces the connect limit and a request's overall limit.

#include <chrono>
#include <optional>
#include <string>

namespace zelto::runtime {

struct HttpLimits {
    // How long a request may wait for a free connection.
    std::chrono::milliseconds pool{30000};
    // Once a connection is ready, how long handing over the request may take.
    std::chrono::milliseconds write{30000};
    // Longest silence from the server once the request is out; none: no limit. Time the
    // consumer spends not reading does not count.
    std::optional<std::chrono::milliseconds> read;
};

// While the request is being sent, how often to ask curl whether it is all out, so that the
// read limit starts when it is.
inline constexpr std::chrono::milliseconds UPLOAD_CHECK_INTERVAL{100};

class HttpDeadline {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    enum class Phase {
        Queued,     // waiting for a connection
        Connecting, // a new connection is being made: curl's connect limit applies
        Sending,    // the request goes out
        Receiving,  // the request is out; the server's bytes are awaited
    };

    struct Verdict {
        // When to look again; none: nothing to watch until the next event.
        std::optional<TimePoint> wake_at;
        // The limit that has passed, in words; the transfer fails with it.
        std::optional<std::string> expired;
    };

    HttpDeadline(HttpLimits limits, TimePoint queued_at);

    // A socket for a new connection is being opened.
    void connecting();
    // The connection is ready and the request starts going out.
    void sending(TimePoint now, bool has_body);
    // curl says the whole request body is out.
    void upload_finished(TimePoint now);
    // Bytes from the server (headers or body): the request is out, and the server is alive.
    void received(TimePoint now);
    // The consumer stopped reading (true) or reads again (false).
    void paused(bool on, TimePoint now);

    // Whether check() needs to know about the upload: ask curl, report upload_finished().
    bool wants_upload_progress() const { return phase_ == Phase::Sending && !upload_done_; }

    Verdict check(TimePoint now) const;

    Phase phase() const { return phase_; }

private:
    HttpLimits limits_;
    Phase phase_ = Phase::Queued;
    TimePoint queued_at_;
    TimePoint sending_since_;
    TimePoint last_activity_;
    bool upload_done_ = false;
    bool paused_ = false;
};

} // namespace zelto::runtime
