// `zelto init` in the real program: connecting to the fake framework server, and the
// environment check on a scratch system root with stand-in commands first on PATH.
#include "e2e/terminal_harness.hpp"
#include "support/scratch_machine.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace zelto::e2e {
namespace {

// Whether nothing listens on the loopback address at `port`: the deployment waits for its
// server there, so the test's fake server must have it.
bool loopback_port_free(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // As the server binds: connections of an earlier run waiting out TIME_WAIT do not count.
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return free;
}

// Files below `dir` named `name`, at any depth.
int files_named(const std::filesystem::path& dir, const std::string& name) {
    int count = 0;
    if (!std::filesystem::exists(dir)) return 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
        if (entry.path().filename() == name) ++count;
    return count;
}

// The shell prints the program's status after it ends and keeps the pane open to read it.
const std::string AFTER = "echo EXIT-STATUS=$s; sleep 60";
const std::string MODES = "Choose how to set up:";

class InitE2ETest : public TerminalE2ETest {
protected:
    // A token of the form the connection screen accepts.
    static constexpr const char* TYPED_TOKEN = "0123456789abcdef0123456789abcdef";

    // A framework server that wants TYPED_TOKEN, and a user whose configuration does not
    // point at it yet.
    // A server that needs a token and, unless `anyone_logs_in`, logs nobody in without one.
    void use_unconnected_framework(bool anyone_logs_in = false) {
        json scenario = {{"token", TYPED_TOKEN}};
        if (!anyone_logs_in) scenario["login_user"] = "nobody-logs-in";
        use_framework(scenario);
        edit_config([](json& config) {
            config["backend"] = "openai";
            config["zelto"]["base_url"] = "";
            config["zelto"]["api_key"] = "";
        });
    }

    // Stand-in commands first on PATH, each a shell script body; returns the shell line that
    // puts them there and sets the system root to a scratch tree.
    std::string machine(const std::map<std::string, std::string>& commands,
                        const std::string& os_release) {
        const auto bin = work_dir() / "bin";
        std::filesystem::create_directories(bin);
        for (const auto& [name, body] : commands) {
            testing::write_text(bin / name, "#!/bin/sh\n" + body + "\n");
            ::chmod((bin / name).c_str(), 0755);
        }
        const auto root = work_dir() / "root";
        testing::write_text(root / "etc" / "os-release", os_release);
        return "export PATH=" + shell_quote(bin.string()) +
               ":\"$PATH\" ZELTO_SYSTEM_ROOT=" + shell_quote(root.string());
    }

    long user_checks() const {
        long count = 0;
        for (const auto& request : requests())
            if (request["path"] == "/api/user") ++count;
        return count;
    }

    // Typed one key at a time, as a person types.
    void type_slowly(const std::string& text) {
        for (char c : text) {
            session().send_text(std::string(1, c));
            std::this_thread::sleep_for(60ms);
        }
    }
};

TEST_F(InitE2ETest, ConnectingValidatesOnceAfterTypingAndSavesTheFrameworkBackend) {
    use_unconnected_framework();
    // The superuser also writes the machine-wide template: below a scratch root here.
    const std::string setup = machine({}, "ID=tarnix\n");
    launch_command("init", 80, 24, setup, AFTER, MODES);
    EXPECT_NE(row_with(rows(), "Connect to an existing service"), -1) << screen();
    session().send_keys({"Enter"});
    ASSERT_TRUE(session().wait_for("Service URL:", 5s)) << screen();

    type_slowly(server_url());
    // Without the token the server refuses, and it logs nobody in: one check, and it failed.
    ASSERT_TRUE(session().wait_for("✗", 5s)) << screen();
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(user_checks(), 1) << "one validation one second after the last key";

    session().send_keys({"Tab"});
    session().send_text(TYPED_TOKEN);
    ASSERT_TRUE(session().wait_for("✓", 5s)) << screen();
    EXPECT_EQ(user_checks(), 2);
    EXPECT_EQ(screen().find(TYPED_TOKEN), std::string::npos) << "the token is masked";
    EXPECT_EQ(screen().find("[green]"), std::string::npos) << screen();

    session().send_keys({"Tab", "Enter"});
    ASSERT_TRUE(session().wait_for("EXIT-STATUS=0", 10s)) << screen();
    EXPECT_NE(row_with(rows(), "Settings saved, setup complete!"), -1) << screen();
    const json config = read_config();
    EXPECT_EQ(config["backend"], "zelto");
    EXPECT_EQ(config["zelto"]["base_url"], server_url());
    EXPECT_EQ(config["zelto"]["api_key"], TYPED_TOKEN);
    struct stat info {};
    ASSERT_EQ(::stat(config_file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const auto global = work_dir() / "root" / "etc" / "zelto-assistant" / "config-template.json";
    ASSERT_EQ(std::filesystem::exists(global), ::geteuid() == 0);
    if (::geteuid() == 0) {
        const json shared = json::parse(testing::read_text(global));
        EXPECT_EQ(shared["zelto"]["base_url"], server_url());
        EXPECT_EQ(shared["zelto"].value("api_key", ""), "") << "the token stays the user's";
    }
}

TEST_F(InitE2ETest, WithoutATokenTheCheckLogsInAndTheTokenItGotIsSaved) {
    use_unconnected_framework(/*anyone_logs_in=*/true);
    const std::string setup = machine({}, "ID=tarnix\n");
    launch_command("init", 80, 24, setup, AFTER, MODES);
    session().send_keys({"Enter"});
    ASSERT_TRUE(session().wait_for("Service URL:", 5s)) << screen();
    type_slowly(server_url());
    ASSERT_TRUE(session().wait_for("✓", 10s)) << screen();
    session().send_keys({"Tab", "Tab", "Enter"}); // past the token to "Connect and save"
    ASSERT_TRUE(session().wait_for("EXIT-STATUS=0", 10s)) << screen();
    const json config = read_config();
    EXPECT_EQ(config["zelto"]["base_url"], server_url());
    EXPECT_EQ(config["zelto"]["api_key"], "fake-login-token");
}

TEST_F(InitE2ETest, AnotherDistributionShowsTheRedCrossAndCannotContinue) {
    use_unconnected_framework();
    const std::string setup =
        machine({{"sudo", "exit 0"}}, "NAME=\"Debian GNU/Linux\"\nID=debian\n");
    launch_command("init", 80, 24, setup, AFTER, MODES);
    session().send_keys({"Tab", "Enter"});
    ASSERT_TRUE(session().wait_for("Operating system: not Tarnix (not supported)", 5s)) << screen();
    ASSERT_TRUE(session().wait_for("Administrator rights: available", 5s)) << screen();
    const auto shown = rows();
    const int row = row_with(shown, "Operating system: not Tarnix");
    ASSERT_NE(row, -1);
    EXPECT_NE(shown[row].find("│ ✗"), std::string::npos) << screen();
    EXPECT_EQ(screen().find("[red]"), std::string::npos) << screen();
    // "Continue" cannot take the focus: Enter presses "Back", the first button that can.
    session().send_keys({"Enter"});
    ASSERT_TRUE(session().wait_for(MODES, 5s)) << screen();
    EXPECT_EQ(row_with(rows(), "Large language model"), -1);
    session().send_keys({"Escape"});
    ASSERT_TRUE(session().wait_for("EXIT-STATUS=0", 10s)) << screen();
}

// The whole way of a new deployment: the environment check, the model typed in and checked
// live, the engine running the installer's scripts through stand-in tools on a scratch root,
// a dependency script that fails, and the retry after it was mended.
TEST_F(InitE2ETest, DeployingRunsTheInstallerToTheEndAndRetriesAFailedStep) {
    constexpr int FRAMEWORK_PORT = 8002; // where the engine waits for the server it deploys
    if (!loopback_port_free(FRAMEWORK_PORT))
        GTEST_SKIP() << "127.0.0.1:" << FRAMEWORK_PORT << " is taken on this machine";
    // The same fake answers the framework's API and, as the model endpoint, the model checks.
    const json tool_call_answer = {
        {"choices",
         {{{"index", 0},
           {"message",
            {{"role", "assistant"},
             {"content", "测试成功"},
             {"tool_calls",
              {{{"id", "call-1"},
                {"type", "function"},
                {"function", {{"name", "get_current_time"}, {"arguments", "{}"}}}}}}}}}}}};
    use_framework({{"token", ""},
                   {"admin", true},
                   {"defaults", {{"/v1/chat/completions", {{"json", tool_call_answer}}}}}},
                  FRAMEWORK_PORT);
    edit_config([](json& config) { config["backend"] = "openai"; });

    const std::string setup = machine({}, testing::TARNIX_OS_RELEASE);
    const auto root = work_dir() / "root";
    const auto mended = work_dir() / "dependencies-available";
    testing::write_installer_tree(root);
    testing::write_framework_listener(root, FRAMEWORK_PORT);
    testing::write_scripts_that_start_units(root);
    testing::write_stand_in_tools(work_dir() / "bin", work_dir() / "units");
    const auto scripts = root / "usr/lib/zelto-assistant/scripts";
    testing::write_text(scripts / "2-install-dependency" / "install_TarnixOmbrel.sh",
                        "[ -f " + shell_quote(mended.string()) +
                            " ] || { echo 'No match for argument: python3-kelvane' >&2; exit 1; }\n"
                            "echo deps\n");

    launch_command("init", 80, 24, setup, AFTER, MODES);
    session().send_keys({"Tab", "Enter"});
    ASSERT_TRUE(session().wait_for("Operating system: Tarnix (supported)", 5s)) << screen();
    ASSERT_TRUE(session().wait_for("Administrator rights: available", 5s)) << screen();
    session().send_keys({"Enter"}); // Continue
    ASSERT_TRUE(session().wait_for("API endpoint:", 5s)) << screen();
    session().send_text(server_url() + "/v1");
    session().send_keys({"Tab", "Tab"});
    session().send_text("qwen");
    ASSERT_TRUE(session().wait_for("✓", 10s)) << screen();
    session().send_keys({"BTab", "BTab", "BTab", "BTab", "BTab", "Enter"}); // Deploy

    ASSERT_TRUE(session().wait_for("Deployment failed", 30s)) << screen();
    EXPECT_NE(screen().find("No match for argument: python3-kelvane"), std::string::npos)
        << screen();
    testing::write_text(mended, "");
    session().send_keys({"Enter"}); // Retry has the focus
    ASSERT_TRUE(session().wait_for("Deployment complete!", 60s)) << screen();
    EXPECT_NE(screen().find("100%"), std::string::npos) << screen();
    EXPECT_EQ(screen().find("[/"), std::string::npos) << "markup is drawn, not shown: " << screen();

    EXPECT_TRUE(std::filesystem::exists(root / "etc/yum.repos.d/Tarnix-VRAK-update.repo"));
    EXPECT_TRUE(std::filesystem::exists(scripts / "resources/config.toml.backup"));
    EXPECT_TRUE(std::filesystem::exists(root / "etc/zelto-assistant/config-template.json"));
    EXPECT_EQ(files_named(root / "var/lib/kelvane/semantics/mcp/template", "config.json"), 1);
    EXPECT_EQ(files_named(root / "var/lib/kelvane/semantics/app", "metadata.yaml"), 1);
    EXPECT_EQ(read_config()["zelto"]["base_url"], "http://127.0.0.1:8002");

    session().send_keys({"Enter"}); // Finish
    ASSERT_TRUE(session().wait_for("EXIT-STATUS=0", 10s)) << screen();
}

TEST_F(InitE2ETest, CtrlQLeavesFromTheConnectionScreenWithoutSaving) {
    use_unconnected_framework();
    const std::string before = testing::read_text(config_file());
    launch_command("init", 80, 24, ":", AFTER, MODES);
    session().send_keys({"Enter"});
    ASSERT_TRUE(session().wait_for("Service URL:", 5s)) << screen();
    session().send_text("http://x");
    session().send_keys({"C-q"});
    ASSERT_TRUE(session().wait_for("EXIT-STATUS=0", 10s)) << screen();
    EXPECT_EQ(read_config()["backend"], "openai");
}

} // namespace
} // namespace zelto::e2e
