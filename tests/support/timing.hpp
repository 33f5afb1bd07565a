#pragma once

// Wall-time limits in tests are set for the normal build. A sanitizer build runs the same code
// unoptimised with every memory access checked, several times slower, and allows for that.

#if defined(__SANITIZE_ADDRESS__)
#define ZELTO_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZELTO_TEST_SANITIZED 1
#endif
#endif

namespace zelto::testing {

#ifdef ZELTO_TEST_SANITIZED
inline constexpr double SLOWDOWN = 4.0;
#else
inline constexpr double SLOWDOWN = 1.0;
#endif

} // namespace zelto::testing
