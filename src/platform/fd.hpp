#pragma once

// Pieces shared by the file helpers of this layer: an owned descriptor and the loops that
// read and write one whole.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unistd.h>

namespace zelto::platform {

// Throws std::filesystem::filesystem_error with `err` as its code.
[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int err);

class Fd {
public:
    explicit Fd(int fd)
        : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept
        : fd_(other.fd_) {
        other.fd_ = -1;
    }
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    int get() const { return fd_; }
    // Closing reports the last write errors of some file systems.
    void close(const std::filesystem::path& path) {
        int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) fail("cannot close", path, errno);
    }

private:
    int fd_;
};

// Writes all of `content`, retrying short writes; `path` names the file in errors.
void write_all(int fd, std::string_view content, const std::filesystem::path& path);

// Reads `fd` to its end; more than `max_bytes` fails with EFBIG.
std::string read_all(int fd, const std::filesystem::path& path, std::size_t max_bytes);

// Fails unless `fd` is open on a regular file; its size.
std::size_t require_regular(int fd, const std::filesystem::path& path);

// Gives a new (temporary) file its mode and content, flushes it to disk and closes it, before
// it is renamed into place.
void fill_and_close(Fd& file, std::string_view content, mode_t mode,
                    const std::filesystem::path& path);

} // namespace zelto::platform
