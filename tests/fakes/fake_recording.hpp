#pragma once

// The request log both fake servers keep: every request in arrival order, an observer called
// as each is recorded, and the count of answers the client hung up on.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::fakes {

template <class Request> class RequestRecorder;

namespace detail {

// The state behind RequestRecorder. `mutex` also guards whatever else a server keeps (its
// scripts, its other records); `changed` is notified whenever the log or a count grows.
template <class Request> struct Recording {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    // requests_to() and wait_for_requests() take paths relative to it.
    std::string prefix;
    std::vector<Request> log;
    std::function<void(const Request&)> observer;
    std::size_t hang_ups = 0;
    // Forgets, under the lock, what the server keeps along with the log; run by clear_requests().
    std::function<void()> on_clear;

    // Logs `request` and runs `also` under the lock, wakes the waiters, then calls the
    // observer outside the lock.
    template <class Also> void record(const Request& request, Also also) {
        std::function<void(const Request&)> observer_copy;
        {
            std::lock_guard lock(mutex);
            log.push_back(request);
            also();
            observer_copy = observer;
        }
        changed.notify_all();
        if (observer_copy) observer_copy(request);
    }
    void record(const Request& request) {
        record(request, [] {});
    }

    // An answer the client hung up on.
    void count_hang_up() {
        {
            std::lock_guard lock(mutex);
            ++hang_ups;
        }
        changed.notify_all();
    }
};

} // namespace detail

// The recording part of a fake server's interface.
template <class Request> class RequestRecorder {
public:
    // Recording, in arrival order. Refused requests are recorded too.
    std::vector<Request> requests() const {
        std::lock_guard lock(recording_.mutex);
        return recording_.log;
    }
    // Requests whose path is the prefix followed by `path`.
    std::vector<Request> requests_to(std::string_view path) const {
        const std::string full = recording_.prefix + std::string(path);
        std::vector<Request> matching;
        std::lock_guard lock(recording_.mutex);
        for (const auto& request : recording_.log) {
            if (request.path == full) matching.push_back(request);
        }
        return matching;
    }
    // Waits until at least `count` requests (to `path` when given) have arrived.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout,
                           std::optional<std::string_view> path = std::nullopt) const {
        const std::string full = path ? recording_.prefix + std::string(*path) : std::string();
        std::unique_lock lock(recording_.mutex);
        return recording_.changed.wait_for(lock, timeout, [&] {
            if (!path) return recording_.log.size() >= count;
            const auto n = std::count_if(recording_.log.begin(), recording_.log.end(),
                                         [&](const Request& r) { return r.path == full; });
            return static_cast<std::size_t>(n) >= count;
        });
    }
    void clear_requests() {
        std::lock_guard lock(recording_.mutex);
        recording_.log.clear();
        if (recording_.on_clear) recording_.on_clear();
    }
    // Called on the server's thread for every request as it is recorded.
    void on_request(std::function<void(const Request&)> observer) {
        std::lock_guard lock(recording_.mutex);
        recording_.observer = std::move(observer);
    }

    // Answers the client hung up on before their end: streams closed early and clients gone
    // during a reply's response delay. Endings scripted on the server side are not counted.
    std::size_t streams_closed_by_client() const {
        std::lock_guard lock(recording_.mutex);
        return recording_.hang_ups;
    }
    bool wait_for_streams_closed_by_client(std::size_t count,
                                           std::chrono::milliseconds timeout) const {
        std::unique_lock lock(recording_.mutex);
        return recording_.changed.wait_for(lock, timeout,
                                           [&] { return recording_.hang_ups >= count; });
    }

protected:
    RequestRecorder() = default;
    ~RequestRecorder() = default;
    RequestRecorder(const RequestRecorder&) = delete;
    RequestRecorder& operator=(const RequestRecorder&) = delete;

    // Outlives the server's threads: the server's destructor stops them first.
    detail::Recording<Request> recording_;
};

} // namespace zelto::fakes
