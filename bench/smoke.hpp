#pragma once

// With ZELTO_BENCH_SMOKE set (not "0"), a benchmark runs once on a small input, only to show
// that it still works (ctest label bench-smoke): its figures then mean nothing. A benchmark
// that could not measure something says why through `failed` and ends with status 1.

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace zelto::bench {

inline bool smoke() {
    const char* value = std::getenv("ZELTO_BENCH_SMOKE");
    return value != nullptr && *value != '\0' && std::string_view(value) != "0";
}

// The full size of a measurement, or the small one of a smoke run.
template <class T> T full_or_smoke(T full, T small) {
    return smoke() ? small : full;
}

inline int& failure_count() {
    static int count = 0;
    return count;
}

inline void failed(const char* why) {
    std::printf("%s\n", why);
    std::fflush(stdout);
    ++failure_count();
}

// main's exit status.
inline int exit_status() {
    return failure_count() == 0 ? 0 : 1;
}

} // namespace zelto::bench
