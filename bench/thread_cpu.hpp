#pragma once

#include <sys/resource.h>

namespace zelto::bench {

// CPU seconds (user and system) this thread has used so far: the client under test runs
// on the main thread while fake servers in the same process use threads of their own.
inline double thread_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

} // namespace zelto::bench
