/*
 * Prepares every fuzz target's process once, through LLVMFuzzerInitialize: a scratch HOME under
 * the temporary directory, the XDG variables cleared, the scratch directory removed at exit, and
 * logging at ERROR only. The other functions serve the targets' checks: require stops the run,
 * is_terminal_safe tests output text, and consume_chunk_lengths with cut split an input the way a
 * network would deliver it.
 */
#include "fuzz_setup.hpp"

#include "log/manager.hpp"
#include "platform/utf8.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace zelto::fuzz {

namespace {

// Kept in a function-local static because the atexit callback cannot capture anything and must
// still find the path.
std::string& scratch_home() {
    static std::string path;
    return path;
}

} // namespace

void quiet_environment() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zelto-fuzz-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so it needs the writable buffer of the string.
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    scratch_home() = pattern;
    setenv("HOME", pattern.c_str(), 1);
    // Cleared so that nothing is left pointing outside the scratch HOME.
    for (const char* name :
         {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        unsetenv(name);
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(scratch_home(), ec);
    });
    log::setup_logging(log::LogLevel::ERROR);
}

void require(bool ok, std::string_view what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
}

bool is_terminal_safe(std::string_view text) {
    if (!platform::is_valid_utf8(text)) return false;
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t c = platform::next_codepoint(text, pos);
        // next_codepoint has already moved pos past the codepoint, so continue goes on to the next
        // one.
        if (c == '\t' || c == '\n') continue;
        // Rejects C0 controls (below 0x20), DEL, and the C1 range 0x80 to 0x9F.
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) return false;
    }
    return true;
}

std::vector<std::size_t> consume_chunk_lengths(FuzzedDataProvider& input, int max_chunks,
                                               std::size_t max_length) {
    std::vector<std::size_t> lengths;
    for (int n = input.ConsumeIntegralInRange(0, max_chunks); n > 0; --n)
        lengths.push_back(input.ConsumeIntegralInRange<std::size_t>(0, max_length));
    return lengths;
}

// Each length is clamped to what is left. For example, "abcdef" with {4, 4} gives "abcd", "ef" and
// a final empty "".
std::vector<std::string_view> cut(std::string_view text, const std::vector<std::size_t>& lengths) {
    std::vector<std::string_view> chunks;
    for (std::size_t length : lengths) {
        length = std::min(length, text.size());
        chunks.push_back(text.substr(0, length));
        text.remove_prefix(length);
    }
    chunks.push_back(text);
    return chunks;
}

} // namespace zelto::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zelto::fuzz::quiet_environment();
    return 0;
}
