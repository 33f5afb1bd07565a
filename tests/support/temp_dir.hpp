/*
 * Gives a test a scratch directory made by mkdtemp and removed with its contents on destruction,
 * plus helpers to write, read and inspect files. write_text creates missing parent folders first,
 * so callers can name deep paths in one call.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace zelto::testing {

// A fresh directory under /tmp, removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "zelto-test-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        // Owner permissions are added back first so that a folder a test made unreadable or
        // unwritable cannot stop remove_all; errors land in ec, so the destructor never throws.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline void write_text(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::filesystem::perms mode_of(const std::filesystem::path& path) {
    // Masked to the 07777 permission bits, so a test can compare the result directly with values
    // such as owner_all.
    return std::filesystem::status(path).permissions() & std::filesystem::perms::mask;
}

} // namespace zelto::testing
