/*
 * Tests writing, reading and creating directories for absolute paths resolved below a root
 * directory, so a system layout such as /etc or /var can be built inside a temporary directory.
 * The fixture maps each absolute path under root() and keeps a victim file outside the root. Each
 * attack ends by checking the victim, to prove nothing escaped. A link at the final name is
 * refused with LinkRefused. A directory link is followed only when root or the current user made
 * it, and a path whose ".." climbs out of the root fails.
 */
#include "platform/system_files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

namespace zelto::platform {
namespace {
namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

class SystemFiles : public ::testing::Test {
protected:
    fs::path root() const { return dir / "root"; }
    fs::path at(const std::string& absolute) const {
        // relative_path drops the leading "/", so "/etc/x" becomes root()/"etc/x"; appending the
        // absolute path itself would replace root() entirely.
        return root() / fs::path(absolute).relative_path();
    }
    // A file outside the root that a planted link points at.
    fs::path victim() const { return dir / "victim"; }

    void SetUp() override {
        fs::create_directories(root());
        write_text(victim(), "precious");
    }

    testing::TempDir dir;
};

TEST_F(SystemFiles, WritesAtomicallyWithItsModeAndCreatesMissingDirectories) {
    write_file_below(root(), "/var/lib/app/data/config.json", "one", 0644);
    // The second write changes both content and mode of a file that already exists.
    write_file_below(root(), "/var/lib/app/data/config.json", "two", 0600);
    EXPECT_EQ(read_text(at("/var/lib/app/data/config.json")), "two");
    EXPECT_EQ(testing::mode_of(at("/var/lib/app/data/config.json")), fs::perms(0600));
    EXPECT_EQ(std::distance(fs::directory_iterator(at("/var/lib/app/data")), {}), 1)
        << "no temporary file is left";
    EXPECT_EQ(read_file_below(root(), "/var/lib/app/data/config.json"), "two");

    create_directories_below(root(), "/etc/app/conf.d");
    EXPECT_TRUE(fs::is_directory(at("/etc/app/conf.d")));
}

TEST_F(SystemFiles, ALinkAtTheFileIsNeitherFollowedNorReplaced) {
    // A dangling link too: following it would create the file wherever it points.
    for (const fs::path& target : {victim(), dir / "not-yet"}) {
        SCOPED_TRACE(target.string());
        fs::create_directories(at("/etc/app"));
        // The link planted by the previous iteration is removed first, so create_symlink does not
        // fail on an existing name.
        fs::remove(at("/etc/app/file"));
        fs::create_symlink(target, at("/etc/app/file"));
        try {
            write_file_below(root(), "/etc/app/file", "evil", 0644);
            ADD_FAILURE() << "written through a link";
        } catch (const LinkRefused& e) {
            EXPECT_EQ(e.path(), at("/etc/app/file"));
            EXPECT_NE(std::string(e.what()).find(at("/etc/app/file").string()), std::string::npos);
        }
        EXPECT_TRUE(fs::is_symlink(at("/etc/app/file"))) << "the link itself stays";
        // The directory still holds only the link, so no temporary was created and left beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(at("/etc/app")), {}), 1);
        EXPECT_THROW(read_file_below(root(), "/etc/app/file"), LinkRefused);
    }
    EXPECT_EQ(read_text(victim()), "precious");
    // Following the dangling link would have created not-yet outside the root.
    EXPECT_FALSE(fs::exists(dir / "not-yet"));
}

TEST_F(SystemFiles, ADirectoryLinkIsFollowedOnlyWhenRootOrThisUserMadeIt) {
    // Ours (the system's layout, like /var/run -> /run): followed.
    fs::create_directories(dir / "real-run");
    fs::create_directories(at("/var"));
    // A link owned by the user running the test stands for the system's own layout and is
    // followed.
    fs::create_symlink(dir / "real-run", at("/var/run"));
    write_file_below(root(), "/var/run/app.pid", "1", 0644);
    EXPECT_EQ(read_text(dir / "real-run" / "app.pid"), "1");

    // Someone else's: refused, even as root.
    if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
    fs::create_directories(dir / "elsewhere");
    fs::create_directories(at("/var/lib/app"));
    fs::create_symlink(dir / "elsewhere", at("/var/lib/app/data"));
    // lchown gives the link itself to uid 65534, leaving the directory it points to untouched.
    ASSERT_EQ(::lchown(at("/var/lib/app/data").c_str(), 65534, 65534), 0);
    EXPECT_THROW(write_file_below(root(), "/var/lib/app/data/config.json", "evil", 0644),
                 LinkRefused);
    EXPECT_THROW(create_directories_below(root(), "/var/lib/app/data/more"), LinkRefused);
    // Neither the refused write nor the refused mkdir put anything in the link's target.
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

TEST_F(SystemFiles, OtherKindsOfFileAndPathsThatClimbOutFail) {
    fs::create_directories(at("/etc/app/dir"));
    EXPECT_THROW(write_file_below(root(), "/etc/app/dir", "x", 0644), fs::filesystem_error);
    // From root()/etc, the two ".." steps climb to the temporary directory itself, where the
    // victim file lies.
    EXPECT_THROW(write_file_below(root(), "/etc/../../victim", "x", 0644), fs::filesystem_error);
    EXPECT_THROW(read_file_below(root(), "/etc/app/missing"), fs::filesystem_error);
    EXPECT_EQ(read_text(victim()), "precious");
}

} // namespace
} // namespace zelto::platform
