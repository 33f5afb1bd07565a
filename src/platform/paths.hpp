#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace zelto::platform {

// The value of an environment variable, or nothing when it is unset.
std::optional<std::string> env(const char* name);

// Reads an environment: the process's own (`env`) or a map given by a test.
using EnvLookup = std::function<std::optional<std::string>(const char*)>;

// The user's home directory: HOME when set and not empty, else the account's.
std::filesystem::path home_dir(const EnvLookup& lookup = env);

// The directory holding this executable's data: <prefix>/share/zelto, where the
// executable is <prefix>/bin/zelto. Works the same in the build tree and installed.
std::filesystem::path share_dir();

// The directory below which the deployment reads and writes every system path: the value of
// ZELTO_SYSTEM_ROOT when set and not empty, else "/". Packagers and tests point it at a
// scratch tree to run a whole deployment there.
std::filesystem::path system_root(const EnvLookup& lookup = env);

// The absolute `path` ("/etc/os-release") taken below `root`.
std::filesystem::path below_root(const std::filesystem::path& root,
                                 const std::filesystem::path& path);

} // namespace zelto::platform
