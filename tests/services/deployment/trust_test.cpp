// What a deployment run as root must not do: write through links planted in the trees it
// writes, send the model keys to a process that merely holds the server's port, install
// packages without signature checks when a key is there, or wait for a password prompt.
#include "deployment_bench.hpp"
#include "i18n/manager.hpp"
#include "platform/files.hpp"
#include "services/deployment/listener_check.hpp"
#include "services/deployment/repository.hpp"
#include "services/deployment/service.hpp"
#include "support/scratch_machine.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

namespace zelto::services::deployment {
namespace {

namespace fs = std::filesystem;
using testing::DeploymentBench;
using testing::deployment_config;
using testing::index_of;

// The English locale makes the refusal and warning texts below match exactly. last_step holds the
// step reached by the latest deploy() call, and each loop iteration overwrites it.
class DeploymentTrust : public ::testing::Test {
protected:
    void SetUp() override { i18n::set_locale("en_US"); }
    // Runs the whole deployment; its log.
    std::vector<std::string> deploy(DeploymentBench& bench, bool expected = true) {
        // Checks deploy's result against expected, then records the step reached. The log is
        // returned by value because the service is destroyed when the helper returns.
        DeploymentService service(bench.env());
        EXPECT_EQ(bench.drive(service.deploy(deployment_config(), bench.recorder())), expected);
        last_step = service.state().current_step;
        return service.state().output_log;
    }
    int last_step = 0;
};

// For each file a deployment writes, a symbolic link to a victim file is planted at that path. The
// run must stop at the given step, leave the victim's contents and the link itself as they were,
// and log a ✗ line that names the path.
TEST_F(DeploymentTrust, APlantedLinkFailsItsStepNamingThePathAndItsTargetIsUntouched) {
    struct Case {
        std::string name;
        std::function<fs::path(DeploymentBench&)> place; // where the link is planted
        int step;
    };
    // Step numbers show where each write happens: the update repository in step 2, the template
    // backup in step 6, and both the systemd unit and the MCP registration in step 9.
    const std::vector<Case> cases = {
        {"update repository",
         [](auto& b) { return b.at("/etc/yum.repos.d/Tarnix-VRAK-update.repo"); }, 2},
        {"template backup",
         [](auto& b) { return b.installer() / "resources" / "config.toml.backup"; }, 6},
        {"systemd unit", [](auto& b) { return b.at("/etc/systemd/system/mcp-files.service"); }, 9},
        {"MCP registration",
         [](auto& b) {
             return b.data_dir() / "semantics" / "mcp" / "template" / "files_mcp" / "config.json";
         },
         9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeploymentBench bench;
        // The victim lies outside every tree the deployment writes, so any change to it could only
        // come through the link.
        const fs::path victim = bench.dir.path() / "victim";
        testing::write_text(victim, "precious");
        const fs::path place = c.place(bench);
        // Parent directories are created first, because the link has to exist before the run
        // reaches that step.
        fs::create_directories(place.parent_path());
        fs::create_symlink(victim, place);

        const auto log = deploy(bench, false);
        EXPECT_EQ(last_step, c.step);
        EXPECT_EQ(platform::read_file(victim), "precious");
        EXPECT_TRUE(fs::is_symlink(place));
        // The refusal must appear inside a line that starts with "✗", not merely somewhere in the
        // log.
        const std::string refusal =
            place.string() + " is a symbolic link: it is not followed, for safety.";
        const bool named = std::any_of(log.begin(), log.end(), [&](const std::string& line) {
            return line.starts_with("✗") && line.find(refusal) != std::string::npos;
        });
        EXPECT_TRUE(named) << "no line names " << place;
    }
}

// The semantics/app directory is replaced by a link, owned by another user, to a directory
// elsewhere. The run must fail, write nothing into the target, and end with the kelvane service
// started again.
TEST_F(DeploymentTrust, AServiceLeftStoppedByARefusedAgentFileIsStartedAgain) {
    DeploymentBench bench;
    const fs::path app_dir = bench.data_dir() / "semantics" / "app";
    fs::create_directories(bench.data_dir() / "semantics");
    fs::create_directories(bench.dir.path() / "elsewhere");
    fs::create_symlink(bench.dir.path() / "elsewhere", app_dir);
    // lchown changes the owner of the link itself, not of its target, and only root may do that.
    // Other users skip the test here.
    if (::geteuid() == 0) ASSERT_EQ(::lchown(app_dir.c_str(), 65534, 65534), 0);
    else GTEST_SKIP() << "a link of another user needs root";

    deploy(bench, false);
    EXPECT_TRUE(fs::is_empty(bench.dir.path() / "elsewhere"));
    const auto lines = bench.runner.lines();
    // The last command run is the restart, so no later step stopped the service again.
    EXPECT_EQ(lines.back(), "sudo -n systemctl start kelvane");
}

// The keys go to the listener only when the kelvane unit's main process has the listening socket's
// inode among its descriptors, or when the unit's user owns the socket. An empty User counts as
// root. Otherwise step 8 refuses and nothing is registered.
TEST_F(DeploymentTrust, TheModelKeysGoOnlyToTheServiceThatHoldsThePort) {
    struct Case {
        std::string name;
        std::string systemctl_show;
        bool holds_socket; // the unit's main process has the socket among its descriptors
        uid_t socket_uid;
        bool registered;
    };
    const uid_t me = ::geteuid();
    // When not root, User is set to a numeric id rather than a name, so the ownership case can
    // only succeed for root; hence registered is me == 0.
    const std::string user = me == 0 ? "root" : std::to_string(me); // no such name when not root
    const std::vector<Case> cases = {
        {"the unit's main process holds it", "MainPID=4242\nUser=nobody\n", true, 1234, true},
        {"the unit's user owns it", "MainPID=0\nUser=" + user + "\n", false, me, me == 0},
        {"a unit of root, a socket of root", "MainPID=0\nUser=\n", false, 0, true},
        {"someone else bound it first", "MainPID=4242\nUser=nobody\n", false, 1234, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The bench answers this exact systemctl show command with the case's MainPID and User
        // text.
        DeploymentBench bench({{{"systemctl", "show", "kelvane", "--property=MainPID",
                                 "--property=User"},
                                {fakes::FakeReply().prints(c.systemctl_show)}}});
        const fs::path root = bench.dir.path() / "root";
        // Removing the IPv4 table leaves the single IPv6 row below as the only listener the check
        // can find.
        fs::remove(testing::below(root, "/proc/net/tcp"));
        // One row in listening state 0A on the server's port, with the case's uid and socket inode
        // 777.
        testing::write_text(
            testing::below(root, "/proc/net/tcp6"),
            "  sl  local_address                         remote_address                        st "
            "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
            "   0: 00000000000000000000000001000000:" +
                [&] {
                    // /proc/net tables give the port as four uppercase hex digits; for example,
                    // 8002 is written as 1F42.
                    char port[8];
                    std::snprintf(port, sizeof port, "%04X", bench.server.port());
                    return std::string(port);
                }() +
                " 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 "
                "00000000 " +
                std::to_string(c.socket_uid) + "        0 777 1 0000000000000000 100 0 0 10 0\n");
        // Descriptor 0 always points at /dev/null, so the check has to match the socket inode and
        // not just any descriptor.
        fs::create_directories(testing::below(root, "/proc/4242/fd"));
        fs::create_symlink("/dev/null", testing::below(root, "/proc/4242/fd/0"));
        // "socket:[777]" carries the same inode as the table row, which ties the socket to process
        // 4242.
        if (c.holds_socket)
            fs::create_symlink("socket:[777]", testing::below(root, "/proc/4242/fd/5"));

        const auto log = deploy(bench, c.registered);
        EXPECT_EQ(bench.server.models().empty(), !c.registered);
        if (!c.registered) {
            EXPECT_EQ(last_step, 8);
            EXPECT_NE(index_of(log, "✗ Port " + std::to_string(bench.server.port()) +
                                        " is held by a process of user id " +
                                        std::to_string(c.socket_uid) +
                                        ", not by the kelvane service: the model keys are not "
                                        "sent to it."),
                      -1);
        }
    }
}

// With the bench's IPv4 table removed, no listener is found, so step 8 fails and no keys are sent.
TEST_F(DeploymentTrust, NothingListeningSendsNoKeys) {
    DeploymentBench bench;
    fs::remove(bench.at("/proc/net/tcp"));
    const auto log = deploy(bench, false);
    EXPECT_EQ(last_step, 8);
    EXPECT_TRUE(bench.server.models().empty());
}

// local_listeners keeps only rows that are in the listening state (0A), use the given port (8002
// is 1F42), and have a loopback or all-zero local address. It skips other addresses, other ports,
// connected rows and lines it cannot parse, and keeps the table's order.
TEST(ListenerTable, FindsListenersOnLoopbackOrEveryAddressOnly) {
    const std::string head = "  sl  local_address rem_address   st tx_queue rx_queue tr "
                             "tm->when retrnsmt   uid  timeout inode\n";
    auto row = [](const std::string& local, const std::string& state, const std::string& uid,
                  const std::string& inode) {
        return "   0: " + local + " 00000000:0000 " + state +
               " 00000000:00000000 00:00000000 00000000  " + uid + "  0 " + inode +
               " 1 0000000000000000 100 0 0 10 0\n";
    };
    const std::string table = head + row("0100007F:1F42", "0A", "0", "11") +  // 127.0.0.1
                              row("00000000:1F42", "0A", "1000", "12") +      // 0.0.0.0
                              row("0A00000A:1F42", "0A", "1001", "13") +      // 10.0.0.10
                              row("0100007F:1F43", "0A", "1002", "14") +      // another port
                              row("0100007F:1F42", "01", "1003", "15") +      // connected
                              "   garbage\n";
    // Of the five rows, only the first two qualify; the third has another address, the fourth
    // another port and the fifth is connected.
    const auto found = local_listeners(table, 8002);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].inode, 11u);
    EXPECT_EQ(found[1].uid, 1000u);

    // An IPv6-format row is parsed from the same fields, and its uid of 7 comes through.
    const std::string v6 = "   0: 0000000000000000FFFF00000100007F:1F42 "
                           "00000000000000000000000000000000:0000 0A 00000000:00000000 "
                           "00:00000000 00000000  7  0 21 1\n";
    ASSERT_EQ(local_listeners(v6, 8002).size(), 1u);
    EXPECT_EQ(local_listeners(v6, 8002)[0].uid, 7u);

    EXPECT_EQ(parse_unit_owner("MainPID=31\nUser=kelvane\n").main_pid, 31);
    EXPECT_EQ(parse_unit_owner("MainPID=31\nUser=kelvane\n").user, "kelvane");
    // Empty systemctl output gives main_pid 0, the same value the cases above use for a unit
    // without a main process.
    EXPECT_EQ(parse_unit_owner("").main_pid, 0);
}

// When the VRAK section has no gpgkey, a key file from /etc/pki/rpm-gpg is used with gpgcheck=1.
// The cases show RPM-GPG-KEY-tarnix chosen over -Other and -A over -B, and README never used. With
// no RPM-GPG-KEY file, checking is switched off and a warning is logged.
TEST_F(DeploymentTrust, TheUpdateRepositoryIsCheckedWithTheDistributionsKeyWhenVrakNamesNone) {
    struct Case {
        std::vector<std::string> keys; // files in /etc/pki/rpm-gpg
        std::string repository_tail;
        std::string line;
    };
    const std::vector<Case> cases = {
        {{"RPM-GPG-KEY-Other", "RPM-GPG-KEY-tarnix"},
         "gpgcheck=1\ngpgkey=file:///etc/pki/rpm-gpg/RPM-GPG-KEY-tarnix\n",
         "  Using the distribution's GPG key: file:///etc/pki/rpm-gpg/RPM-GPG-KEY-tarnix"},
        {{"RPM-GPG-KEY-B", "RPM-GPG-KEY-A", "README"},
         "gpgcheck=1\ngpgkey=file:///etc/pki/rpm-gpg/RPM-GPG-KEY-A\n",
         "  Using the distribution's GPG key: file:///etc/pki/rpm-gpg/RPM-GPG-KEY-A"},
        {{"README"}, "gpgcheck=0\n", "  ⚠ VRAK has no GPG key; GPG checking is off"},
    };
    for (const auto& c : cases) {
        DeploymentBench bench;
        // The VRAK section gives only a baseurl, so the key has to come from the files written
        // below.
        testing::write_text(bench.at("/etc/yum.repos.d/Tarnix.repo"),
                            "[VRAK]\nbaseurl=http://repo.example/Tarnix/VRAK/main/x86_64/\n");
        for (const auto& key : c.keys)
            testing::write_text(bench.at("/etc/pki/rpm-gpg/" + key), "key");
        const auto log = deploy(bench);
        const std::string repository =
            platform::read_file(bench.at("/etc/yum.repos.d/Tarnix-VRAK-update.repo"));
        // The tail after enabled=1 holds the gpgcheck and gpgkey lines this case expects.
        EXPECT_TRUE(repository.ends_with("enabled=1\n" + c.repository_tail)) << repository;
        EXPECT_NE(index_of(log, c.line), -1) << c.line;
    }
}

} // namespace
} // namespace zelto::services::deployment
