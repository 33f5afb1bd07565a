#include "platform/files.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace zelto::platform {
namespace fs = std::filesystem;

namespace {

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

} // namespace

void write_file_atomic(const fs::path& path, std::string_view content, mode_t mode) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::string tmp = path.string() + ".tmp-XXXXXX";
    int fd = ::mkstemp(tmp.data());
    if (fd < 0) fail("cannot create temporary file", path, errno);
    try {
        if (::fchmod(fd, mode) != 0) fail("cannot set mode", tmp, errno);
        write_all(fd, content, tmp);
        if (::fsync(fd) != 0) fail("cannot flush", tmp, errno);
        if (::close(fd) != 0) {
            fd = -1;
            fail("cannot close", tmp, errno);
        }
        fd = -1;
        if (::rename(tmp.c_str(), path.c_str()) != 0) fail("cannot replace", path, errno);
    } catch (...) {
        if (fd >= 0) ::close(fd);
        ::unlink(tmp.c_str());
        throw;
    }
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot open", path, errno ? errno : EACCES);
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) fail("cannot read", path, errno ? errno : EIO);
    return out.str();
}

} // namespace zelto::platform
