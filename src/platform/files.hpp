#pragma once

#include <cstddef>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace zelto::platform {

// A write or read refused because of a symbolic link: one planted where a file would go, or
// one that another user owns or that leads to another user's file.
class LinkRefused : public std::runtime_error {
public:
    explicit LinkRefused(std::filesystem::path path);
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Whether writing through `path` stays within this user's own files: true when it is no
// symbolic link, or when every link on its chain and the file it ends at (when that exists)
// belong to the user the program runs as. A dotfile link into the user's own repository
// passes; a link in a home that another user controls does not, even for root.
bool link_chain_is_ours(const std::filesystem::path& path);

// An advisory lock (flock) on "<path>.lock" beside `path`, held until destroyed, so that
// processes that read, change and write the same file take turns. The lock file is created
// (mode 0600) when missing and never followed when it is a link. Throws
// std::filesystem::filesystem_error.
class FileLock {
public:
    explicit FileLock(const std::filesystem::path& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_ = -1;
};

// Replaces `path` with `content` so that readers see either the old file or the
// new one, never a half-written one: the bytes go to a temporary file in the same
// directory (created with `mode`), are flushed to disk, then renamed over `path`
// and the directory is flushed too. A symbolic link is written through, in its
// target's directory, only when link_chain_is_ours(); otherwise LinkRefused. A file without write permission is refused. Where no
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

// Keeps the bytes of the file at `path` (of its target, for a symbolic link) beside it as
// "<path>.broken-YYYYMMDD-HHMMSS" (local time; "-N" added rather than replace an earlier
// copy), readable by the owner only, before a damaged file is written over. A hard link where
// one can be made, so that even a file we cannot read is kept; a copy otherwise. Returns the
// copy's path. Throws std::filesystem::filesystem_error.
std::filesystem::path keep_broken_copy(const std::filesystem::path& path);

// The last `max_bytes` of a regular file (after following links): all of it when it is no
// longer. `cut` tells whether its beginning was left out.
std::string read_file_tail(const std::filesystem::path& path, std::size_t max_bytes,
                           bool* cut = nullptr);

} // namespace zelto::platform
