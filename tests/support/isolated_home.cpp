// Gives each test process a HOME of its own before anything logs: the log file is named by
// the second a run starts, so test processes started together by `ctest -j` would
// otherwise write into one file, and a test reading the log would see another's lines.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct IsolatedHome {
    IsolatedHome() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "zelto-home-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return;
        path = pattern;
        ::setenv("HOME", path.c_str(), 1);
    }
    ~IsolatedHome() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    std::string path;
};

const IsolatedHome isolated_home;

} // namespace
