#include "platform/files.hpp"

#include "platform/fd.hpp"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace zelto::platform {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view TEMP_INFIX = ".tmp-";
constexpr std::string_view TEMP_PATTERN = ".tmp-XXXXXX";
// A temporary younger than this may belong to another copy of the program saving
// right now; older ones can only be left over from a write that was cut short.
constexpr auto STALE_TEMP_AGE = std::chrono::minutes(1);
// The kernel gives up on longer chains too.
constexpr int MAX_LINK_HOPS = 40;

// The file a chain of symbolic links ends at, which need not exist yet.
fs::path follow_links(fs::path path) {
    for (int hops = 0; fs::is_symlink(fs::symlink_status(path)); ++hops) {
        if (hops == MAX_LINK_HOPS) fail("cannot follow the link", path, ELOOP);
        fs::path target = fs::read_symlink(path);
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return path;
}

bool is_temp_of(std::string_view name, std::string_view base) {
    if (name.size() != base.size() + TEMP_PATTERN.size() || !name.starts_with(base)) return false;
    name.remove_prefix(base.size());
    if (!name.starts_with(TEMP_INFIX)) return false;
    name.remove_prefix(TEMP_INFIX.size());
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

// Best effort: a leftover that cannot be removed must not stop the write.
void remove_stale_temps(const fs::path& path) {
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const std::string base = path.filename().string();
    const auto cutoff = fs::file_time_type::clock::now() - STALE_TEMP_AGE;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entry_ec;
        if (!is_temp_of(it->path().filename().string(), base)) continue;
        if (!it->is_regular_file(entry_ec) || it->last_write_time(entry_ec) > cutoff || entry_ec)
            continue;
        fs::remove(it->path(), entry_ec);
    }
}

void sync_directory(const fs::path& dir) {
    Fd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0 || ::fsync(fd.get()) != 0) fail("cannot flush the directory", dir, errno);
}

// The fallback when the directory takes no new file: readers may briefly see a
// partial file, which is still better than never saving at all.
void write_in_place(const fs::path& path, std::string_view content) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) fail("cannot be written", path, errno);
    write_all(fd.get(), content, path);
    if (::fsync(fd.get()) != 0) fail("cannot flush", path, errno);
    fd.close(path);
}

void write_through_temp(const fs::path& path, std::string& tmp, int raw_fd,
                        std::string_view content, mode_t mode) {
    Fd fd(raw_fd);
    fill_and_close(fd, content, mode, tmp);
    if (::rename(tmp.c_str(), path.c_str()) != 0) fail("cannot replace", path, errno);
    sync_directory(path.parent_path());
}

// Opened without blocking, so that a FIFO fails at once instead of waiting for a writer.
Fd open_regular(const fs::path& path, std::size_t& size) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) fail("cannot open", path, errno);
    size = require_regular(fd.get(), path);
    return fd;
}

} // namespace

[[noreturn]] void fail(const std::string& what, const fs::path& path, int err) {
    throw fs::filesystem_error(what, path, std::error_code(err, std::generic_category()));
}

void write_all(int fd, std::string_view content, const fs::path& path) {
    while (!content.empty()) {
        ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("cannot write", path, errno);
        }
        content.remove_prefix(static_cast<size_t>(n));
    }
}

std::size_t require_regular(int fd, const fs::path& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) fail("cannot read", path, errno);
    if (!S_ISREG(st.st_mode)) fail("not a regular file", path, EINVAL);
    return static_cast<std::size_t>(st.st_size);
}

void fill_and_close(Fd& file, std::string_view content, mode_t mode, const fs::path& path) {
    if (::fchmod(file.get(), mode) != 0) fail("cannot set mode", path, errno);
    write_all(file.get(), content, path);
    if (::fsync(file.get()) != 0) fail("cannot flush", path, errno);
    file.close(path);
}

std::string read_all(int fd, const fs::path& path, std::size_t max_bytes) {
    std::string content;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("cannot read", path, errno);
        }
        if (n == 0) return content;
        if (content.size() + static_cast<size_t>(n) > max_bytes) fail("too large", path, EFBIG);
        content.append(buffer, static_cast<size_t>(n));
    }
}

LinkRefused::LinkRefused(fs::path path)
    : std::runtime_error("symbolic link not followed: " + path.string())
    , path_(std::move(path)) {}

bool link_chain_is_ours(const fs::path& start) {
    const uid_t me = ::geteuid();
    fs::path path = start;
    for (int hops = 0;; ++hops) {
        struct stat st {};
        // Nothing there (or no way to look): no link to judge; the write itself will tell.
        if (::lstat(path.c_str(), &st) != 0) return hops == 0 || errno == ENOENT;
        if (!S_ISLNK(st.st_mode)) return hops == 0 || st.st_uid == me;
        if (st.st_uid != me || hops == MAX_LINK_HOPS) return false;
        fs::path target = fs::read_symlink(path);
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
}

FileLock::FileLock(const fs::path& path) {
    const fs::path lock = path.string() + ".lock";
    if (lock.has_parent_path()) fs::create_directories(lock.parent_path());
    fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) fail("cannot open the lock", lock, errno);
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        int err = errno;
        ::close(fd_);
        fail("cannot lock", lock, err);
    }
}

FileLock::~FileLock() {
    ::close(fd_); // releases the lock
}

void write_file_atomic(const fs::path& link, std::string_view content, mode_t mode) {
    if (!link_chain_is_ours(link)) throw LinkRefused(link);
    const fs::path path = follow_links(link);
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) fail("not a regular file", path, EINVAL);
    // Root passes every access check, so a file without any write bit counts as
    // read-only too: its owner made it so on purpose.
    if (exists && ((st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0))
        fail("cannot be written", path, EACCES);
    remove_stale_temps(path);

    std::string tmp = path.string() + std::string(TEMP_PATTERN);
    int fd = ::mkstemp(tmp.data());
    if (fd < 0) {
        int err = errno;
        if (exists && (err == EACCES || err == EPERM)) return write_in_place(path, content);
        fail("cannot create temporary file", path, err);
    }
    try {
        write_through_temp(path, tmp, fd, content, mode);
    } catch (...) {
        ::unlink(tmp.c_str());
        throw;
    }
}

fs::path keep_broken_copy(const fs::path& path) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    // Never over an earlier copy: two repairs within one second get distinct names.
    const std::string base = path.string() + ".broken-" + stamp;
    fs::path copy = base;
    for (int n = 1; fs::exists(copy); ++n)
        copy = base + "-" + std::to_string(n);
    const fs::path bytes = fs::is_symlink(path) ? fs::canonical(path) : path;
    std::error_code ec;
    fs::create_hard_link(bytes, copy, ec);
    if (ec) fs::copy_file(bytes, copy);
    fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write);
    return copy;
}

std::string read_file_tail(const fs::path& path, std::size_t max_bytes, bool* cut) {
    std::size_t size = 0;
    Fd fd = open_regular(path, size);
    const bool skip = size > max_bytes;
    if (cut != nullptr) *cut = skip;
    if (skip && ::lseek(fd.get(), static_cast<off_t>(size - max_bytes), SEEK_SET) < 0)
        fail("cannot read", path, errno);
    // A file that grew since fstat is read up to the limit all the same.
    std::string content = read_all(fd.get(), path, std::numeric_limits<std::size_t>::max());
    if (content.size() > max_bytes) content.erase(0, content.size() - max_bytes);
    return content;
}

std::string read_file(const fs::path& path, std::size_t max_bytes) {
    std::size_t size = 0;
    Fd fd = open_regular(path, size);
    return read_all(fd.get(), path, max_bytes);
}

} // namespace zelto::platform
