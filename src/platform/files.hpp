#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace zelto::platform {

// Replaces `path` with `content` so that readers see either the old file or the
// new one, never a half-written one: the bytes go to a temporary file in the same
// directory (created with `mode`), are flushed to disk, then renamed over `path`.
// Parent directories are created. Throws std::filesystem::filesystem_error.
void write_file_atomic(const std::filesystem::path& path, std::string_view content, mode_t mode);

// The whole content of a file. Throws std::filesystem::filesystem_error.
std::string read_file(const std::filesystem::path& path);

} // namespace zelto::platform
