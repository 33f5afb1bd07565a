/*
 * Reaches files below a root through directory descriptors, opening one component at a time, so no
 * step is resolved again by name after it was checked. write_file_below opens the parent, checks
 * the target, writes a uniquely named temporary file beside it, renames that over the target and
 * syncs the directory. create_directories_below reuses the same walk with a placeholder name, and
 * read_file_below walks without creating anything. Failures end in fail or LinkRefused, and a
 * failed write removes its temporary file.
 */
#include "platform/system_files.hpp"

#include "platform/fd.hpp"

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace zelto::platform {
namespace fs = std::filesystem;

namespace {

constexpr mode_t DIRECTORY_MODE = 0755;
// O_DIRECTORY makes opening anything but a directory fail; O_CLOEXEC keeps these descriptors out
// of child processes.
constexpr int DIRECTORY_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// A link that root or this user made: the system's own layout (/var/run -> /run), not one
// planted by someone who can write to the directory that holds it.
bool trusted_link(int dir, const std::string& name) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    // Only the owner of the link is checked, not where it points; a link owned by any other user
    // is refused.
    return S_ISLNK(st.st_mode) && (st.st_uid == 0 || st.st_uid == ::geteuid());
}

bool is_link(int dir, const std::string& name) {
    struct stat st {};
    return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// The directory that holds `path` below `root`, opened step by step.
Fd open_parent(const fs::path& root, const fs::path& path, bool create) {
    // The root itself is opened following links; only the components below it are checked.
    Fd dir(::open(root.c_str(), DIRECTORY_FLAGS));
    if (dir.get() < 0) fail("cannot open", root, errno);
    fs::path shown = root;
    for (const fs::path& part : path.relative_path().parent_path()) {
        const std::string name = part.string();
        // "." and ".." are refused so that the walk can neither climb above root nor revisit a
        // checked step.
        if (name == "." || name == "..") fail("not a plain path", path, EINVAL);
        shown /= part;
        bool created = false;
        int next = ::openat(dir.get(), name.c_str(), DIRECTORY_FLAGS | O_NOFOLLOW);
        // EEXIST from mkdirat means the entry appeared meanwhile; the second openat then decides
        // whether it can be used.
        if (next < 0 && errno == ENOENT && create) {
            if (::mkdirat(dir.get(), name.c_str(), DIRECTORY_MODE) != 0 && errno != EEXIST)
                fail("cannot create the directory", shown, errno);
            created = true;
            next = ::openat(dir.get(), name.c_str(), DIRECTORY_FLAGS | O_NOFOLLOW);
        }
        // With O_NOFOLLOW a link makes the open fail with ELOOP or ENOTDIR; is_link tells that
        // apart from a plain file in the way, which ends in the error below.
        if (next < 0 && (errno == ELOOP || errno == ENOTDIR) && is_link(dir.get(), name)) {
            // A directory we have just made can only have become a link through a race.
            if (created || !trusted_link(dir.get(), name)) throw LinkRefused(shown);
            // Reopened without O_NOFOLLOW, so the accepted link is followed to the directory it
            // names.
            next = ::openat(dir.get(), name.c_str(), DIRECTORY_FLAGS);
        }
        if (next < 0) fail("cannot open", shown, errno);
        dir = Fd(next);
    }
    return dir;
}

std::string temp_name(const std::string& base) {
    static constexpr std::string_view LETTERS =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::random_device random;
    std::string name = base + ".tmp-";
    // Six characters drawn from 62 give 62^6, about 5.7e10, possible names.
    for (int i = 0; i < 6; ++i) name += LETTERS[random() % LETTERS.size()];
    return name;
}

// The target must be a regular file or absent; a link is refused rather than replaced.
void check_target(int dir, const std::string& name, const fs::path& shown) {
    struct stat st {};
    // A missing target is accepted, because the rename below creates it.
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return;
        fail("cannot inspect", shown, errno);
    }
    if (S_ISLNK(st.st_mode)) throw LinkRefused(shown);
    if (!S_ISREG(st.st_mode)) fail("not a regular file", shown, EINVAL);
}

} // namespace

void write_file_below(const fs::path& root, const fs::path& path, std::string_view content,
                      mode_t mode) {
    const fs::path shown = root / path.relative_path();
    const std::string name = path.filename().string();
    if (name.empty() || name == "." || name == "..") fail("not a file name", shown, EINVAL);
    Fd dir = open_parent(root, path, true);
    check_target(dir.get(), name, shown);

    std::string tmp;
    int raw = -1;
    // O_EXCL turns a name clash into EEXIST, which only moves on to another random name; any other
    // error stops at once, and 100 clashes in a row give up.
    for (int attempt = 0; raw < 0 && attempt < 100; ++attempt) {
        tmp = temp_name(name);
        raw = ::openat(dir.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       0600);
        if (raw < 0 && errno != EEXIST) fail("cannot create temporary file", shown, errno);
    }
    if (raw < 0) fail("cannot create temporary file", shown, EEXIST);
    // If anything fails once the temporary file exists, including the rename, the file is unlinked
    // before the exception goes on.
    try {
        Fd file(raw);
        fill_and_close(file, content, mode, shown);
        // rename swaps the target in one step, so readers see either the old content or the new,
        // never a partial file.
        if (::renameat(dir.get(), tmp.c_str(), dir.get(), name.c_str()) != 0)
            fail("cannot replace", shown, errno);
    } catch (...) {
        ::unlinkat(dir.get(), tmp.c_str(), 0);
        throw;
    }
    // Syncing the directory makes the rename itself durable, not only the file's data.
    if (::fsync(dir.get()) != 0) fail("cannot flush the directory", shown.parent_path(), errno);
}

// Appending "-" makes path the parent of a name, so open_parent walks and creates every component
// of path itself.
void create_directories_below(const fs::path& root, const fs::path& path) {
    // The parent of a name inside `path` is `path` itself.
    open_parent(root, path / "-", true);
}

std::string read_file_below(const fs::path& root, const fs::path& path, std::size_t max_bytes) {
    const fs::path shown = root / path.relative_path();
    const std::string name = path.filename().string();
    Fd dir = open_parent(root, path, false);
    // O_NONBLOCK keeps the open from blocking on a FIFO or device before the type check that
    // follows.
    Fd file(::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) {
        // is_link confirms that the final entry is a link before LinkRefused is thrown; any other
        // ELOOP is reported as a plain open failure.
        if (errno == ELOOP && is_link(dir.get(), name)) throw LinkRefused(shown);
        fail("cannot open", shown, errno);
    }
    require_regular(file.get(), shown);
    return read_all(file.get(), shown, max_bytes);
}

} // namespace zelto::platform
