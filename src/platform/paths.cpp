/*
 * Finds the directories the program uses from the environment, the user account and the running
 * executable's location, falling back to fixed paths when a lookup fails.
 */
#include "platform/paths.hpp"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace zelto::platform {

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::filesystem::path home_dir(const EnvLookup& lookup) {
    // An empty HOME counts as unset and falls through to the passwd entry of the effective user.
    if (auto home = lookup("HOME"); home && !home->empty()) return *home;
    if (const passwd* pw = getpwuid(geteuid()); pw != nullptr && pw->pw_dir != nullptr)
        return pw->pw_dir;
    return "/";
}

std::filesystem::path share_dir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // When /proc/self/exe cannot be read, the fixed installed location is used.
    if (ec) return "/usr/share/zelto";
    return exe.parent_path().parent_path() / "share" / "zelto";
}

std::filesystem::path system_root(const EnvLookup& lookup) {
    if (auto root = lookup("ZELTO_SYSTEM_ROOT"); root && !root->empty()) return *root;
    return "/";
}

std::filesystem::path below_root(const std::filesystem::path& root,
                                 const std::filesystem::path& path) {
    // relative_path drops the leading "/", so "/etc/os-release" below "/tmp/r" gives
    // "/tmp/r/etc/os-release"; appending an absolute path would replace root instead.
    return root / path.relative_path();
}

} // namespace zelto::platform
