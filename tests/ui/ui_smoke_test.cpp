// The UI loop in a real terminal: keys reach the application, and the terminal is
// left exactly as it was found, after a normal quit and after SIGTERM.
#include "support/temp_dir.hpp"
#include "support/tmux.hpp"

#include <gtest/gtest.h>

namespace zelto::ui {
namespace {
using testing::shell_quote;
using testing::TmuxSession;

// Each test gets its own temporary directory for the stty snapshots and the demo's pid file.
class UiSmokeTest : public ::testing::Test {
protected:
    // Records the terminal settings around one run of the demo.
    std::string command(const std::string& arguments) const {
        // The pid path is quoted twice because it passes through two shells: the outer command
        // line, then the sh -c script. Because exec keeps the process id, the pid that sh writes
        // ($$) is the demo's own pid, so a signal sent to it reaches the demo. The command ends by
        // exiting with the demo's status, which it saved in s.
        std::string before = shell_quote((dir / "before").string());
        std::string after = shell_quote((dir / "after").string());
        std::string pid = shell_quote((dir / "pid").string());
        return "stty -a > " + before + "; sh -c 'echo $$ > '" + shell_quote(pid) + "'; exec " +
               shell_quote(UI_DEMO) + " " + arguments + "'; s=$?; stty -a > " + after + "; exit $s";
    }

    // Compares the full stty -a output from before and after the run.
    void expect_terminal_restored(const TmuxSession& session) const {
        ASSERT_TRUE(session.wait_for("[exit 0]")) << session.capture();
        std::string before = testing::read_text(dir / "before");
        // An empty snapshot would let two failed stty runs compare equal.
        ASSERT_FALSE(before.empty());
        EXPECT_EQ(testing::read_text(dir / "after"), before);
    }

    testing::TempDir dir;
};

TEST_F(UiSmokeTest, KeysReachTheAppAndEachAppRestoresTheTerminal) {
    TmuxSession session(command("--apps 2"));
    ASSERT_TRUE(session.wait_for("ui-demo ready (app 1)")) << session.capture();
    // The counts waited for below come from these keys: two Ctrl+C, one Ctrl+S and one Ctrl+Z,
    // then one plain key.
    session.send_keys({"C-c", "C-c", "C-s", "C-z", "k"});
    EXPECT_TRUE(session.wait_for("Ctrl+C 2 Ctrl+S 1 Ctrl+Z 1")) << session.capture();
    EXPECT_TRUE(session.wait_for("KEY 1")) << session.capture();
    // The pasted text contains a destructive command; it must arrive as one paste event, so no
    // line of it is run as if Enter were pressed.
    session.paste("ls\nrm -rf /\n");
    EXPECT_TRUE(session.wait_for("PASTE [ls|rm -rf /|]")) << "one paste event, no Enter keys";
    session.send_keys({"C-q"});
    // Ctrl+Q ends the first application, and the second one starts with all counters at zero.
    ASSERT_TRUE(session.wait_for("ui-demo ready (app 2)")) << session.capture();
    EXPECT_TRUE(session.wait_for("Ctrl+C 0 Ctrl+S 0 Ctrl+Z 0")) << "a fresh application";
    session.send_keys({"C-z"});
    EXPECT_TRUE(session.wait_for("Ctrl+Z 1")) << "the second application gets Ctrl+Z too";
    session.send_keys({"C-q"});
    expect_terminal_restored(session);
}

TEST_F(UiSmokeTest, EndingSignalsQuitAndRestoreTheTerminal) {
    // The fixture directory is shared by all three runs; each run overwrites before, after and
    // pid, because the command redirects with >.
    for (const char* signal : {"TERM", "HUP", "INT"}) {
        SCOPED_TRACE(signal);
        TmuxSession session(command("--stream-mbps 1"));
        ASSERT_TRUE(session.wait_for("ui-demo ready (app 1)")) << session.capture();
        std::string pid = testing::read_text(dir / "pid");
        ASSERT_FALSE(pid.empty());
        // std::system returns 0 only if kill found the demo and delivered the signal.
        ASSERT_EQ(std::system(("kill -" + std::string(signal) + " " + pid).c_str()), 0);
        expect_terminal_restored(session);
    }
}

} // namespace
} // namespace zelto::ui
