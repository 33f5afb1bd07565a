#pragma once

// Files that a deployment writes as root below the system root: directories that other users
// or services may write to lie on the way, so no symbolic link planted there may redirect a
// write to a file of the attacker's choosing.

#include "platform/files.hpp"

#include <cstddef>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace zelto::platform {

// Replaces the file at the absolute `path` taken below `root` with `content`, atomically.
// The directories from `root` down are opened one by one without following links; missing
// ones are created (mode 0755). A link in a directory that already existed is followed only
// when root or this user owns it (such a link is the system's own); a link at the file itself
// is never followed or replaced. The content goes to a temporary file created exclusively
// beside the target, is flushed, and is renamed over it.
// Throws LinkRefused, or std::filesystem::filesystem_error for other failures.
void write_file_below(const std::filesystem::path& root, const std::filesystem::path& path,
                      std::string_view content, mode_t mode);

// Creates the directory at the absolute `path` below `root` and its missing parents, by the
// same rules.
void create_directories_below(const std::filesystem::path& root, const std::filesystem::path& path);

// The content of the regular file at the absolute `path` below `root`, opened by the same
// rules as write_file_below (nothing is created). Throws as it does.
std::string read_file_below(const std::filesystem::path& root, const std::filesystem::path& path,
                            std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

} // namespace zelto::platform
