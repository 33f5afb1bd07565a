#pragma once

#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace zelto::platform {

// Replaces `path` with `content` so that readers see either the old file or the
// new one, never a half-written one: the bytes go to a temporary file in the same
// directory (created with `mode`), are flushed to disk, then renamed over `path`
// and the directory is flushed too. A symbolic link is written through, in its
// target's directory. A file without write permission is refused. Where no
// temporary file can be created beside an existing writable file, the file is
// rewritten in place instead. Temporaries left behind by an interrupted earlier
// write are removed. Parent directories are created.
// Throws std::filesystem::filesystem_error.
void write_file_atomic(const std::filesystem::path& path, std::string_view content, mode_t mode);

// The whole content of a regular file (after following links) of at most `max_bytes`.
// Anything else (a directory, a FIFO, a device) fails at once without blocking.
// Throws std::filesystem::filesystem_error.
std::string read_file(const std::filesystem::path& path,
                      std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

} // namespace zelto::platform
