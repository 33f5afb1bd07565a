// `set-default agent`: the selector application's keys, the current entry, and what is stored
// and printed for a choice.
#include "app/agent_selector/agent_selector_app.hpp"
#include "i18n/manager.hpp"
#include "programs/agent_selector.hpp"
#include "support/temp_dir.hpp"
#include "support/true_colour_shell.hpp"
#include "ui/keys.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <ftxui/component/event.hpp>
#include <gtest/gtest.h>
#include <sstream>

namespace zelto::app {
namespace {

namespace asio = boost::asio;
using dialogs::AgentPair;
using ftxui::Event;
using i18n::_;

// The no-agent entry, then two agents; the same list feeds the selector and the current-agent
// lookups.
const std::vector<AgentPair> AGENTS = {dialogs::no_agent(), {"ops-1", "Ops"}, {"db-2", "Database"}};

struct SelectorFixture : ::testing::Test {
    asio::io_context io;
    Shell shell{io, testing::true_colour_shell_options()};
    // Built with ops-1 as the current agent, so the cursor starts on index 1.
    AgentSelectorApp selector{shell, AGENTS, {"ops-1", "Ops"}};

    SelectorFixture() {
        // turn() then runs whatever mount() left on io, so each test starts with the dialog
        // already open.
        selector.mount();
        turn();
    }
    void turn() {
        // poll() runs every ready handler without blocking; restart() clears the stopped state so
        // the next poll() runs again.
        io.poll();
        io.restart();
    }
    void key(const Event& event) {
        // The event is posted and handled on io the way real input arrives, then run at once.
        asio::post(io, [this, event] { shell.root()->OnEvent(event); });
        turn();
    }
};

TEST_F(SelectorFixture, EnterChoosesTheHighlightedEntry) {
    EXPECT_FALSE(shell.on_main_screen()) << "the dialog opens at once";
    // From ops-1 at index 1, ArrowDown moves the cursor to db-2 at index 2.
    key(Event::ArrowDown);
    key(Event::Return);
    EXPECT_TRUE(selector.selection_made());
    ASSERT_TRUE(selector.chosen().has_value());
    EXPECT_EQ(selector.chosen()->first, "db-2") << "the cursor started on the current agent";
}

TEST_F(SelectorFixture, EscapeClosesTheDialogOnlyAndASecondEscapeLeavesWithoutAChoice) {
    // The first Escape only closes the dialog back to the main screen; the second leaves the app
    // with no choice made.
    key(Event::Escape);
    EXPECT_TRUE(shell.on_main_screen());
    EXPECT_FALSE(selector.selection_made());
    key(Event::Escape);
    EXPECT_FALSE(selector.selection_made());
    EXPECT_FALSE(selector.chosen().has_value());
}

struct AgentConfigFixture : ::testing::Test {
    testing::TempDir dir;
    // Config and template files in a fresh temp dir, so each test starts from its own empty
    // config.
    config::ConfigManager config{config::ConfigPaths{dir / "config.json", dir / "template.json"}};
};

TEST_F(AgentConfigFixture, TheCurrentEntryIsTheConfiguredAgentWhileTheServerListsIt) {
    // Pairs of configured id and expected current id: an id the list lacks and the empty id both
    // give the no-agent entry's empty id.
    const std::pair<std::string, std::string> cases[] = {
        {"db-2", "db-2"}, {"gone-9", ""}, {"", ""}};
    for (const auto& [configured, expected] : cases) {
        config.set_default_app(configured);
        EXPECT_EQ(programs::get_current_agent(config, AGENTS).first, expected) << configured;
    }
}

TEST_F(AgentConfigFixture, AChoiceIsStoredAndPrintedAndNoChoiceTouchesNothing) {
    config.set_default_app("ops-1");
    std::ostringstream out;
    // nullopt means no choice: only the cancel message is printed and the stored default stays
    // ops-1.
    programs::handle_agent_selection(config, std::nullopt, out);
    EXPECT_EQ(out.str(), _("已取消选择") + "\n");
    EXPECT_EQ(config.get_default_app(), "ops-1");

    out.str("");
    programs::handle_agent_selection(config, AgentPair{"db-2", "Database"}, out);
    EXPECT_EQ(config.get_default_app(), "db-2");
    EXPECT_EQ(out.str(), _("✓ 默认智能体已设置为: {name}", {{"name", "Database"}}) + "\n" +
                             _("  App ID: {app_id}", {{"app_id", "db-2"}}) + "\n");
    // Written at once: a new store reads it from the file.
    EXPECT_EQ(config::ConfigManager(config::ConfigPaths{dir / "config.json", dir / "template.json"})
                  .get_default_app(),
              "db-2");

    // The server names its agents: printed after the screen is gone, a name must not drive
    // the terminal (a window title, the clipboard, a cleared screen).
    out.str("");
    // Both the id and the name carry escape sequences; the printed lines must hold neither ESC nor
    // BEL, while the readable part of the name survives.
    programs::handle_agent_selection(
        config, AgentPair{"id\x1b[2J", "Ops\x1b]0;owned\x07\x1b]52;c;ZXZpbA==\x07\x1b[2J"}, out);
    EXPECT_EQ(out.str().find('\x1b'), std::string::npos) << out.str();
    EXPECT_EQ(out.str().find('\x07'), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("Ops"), std::string::npos);

    out.str("");
    // Choosing the no-agent entry stores the empty id and prints the no-agent line where an App ID
    // line would be.
    programs::handle_agent_selection(config, dialogs::no_agent(), out);
    EXPECT_EQ(config.get_default_app(), "");
    EXPECT_EQ(out.str(), _("✓ 默认智能体已设置为: {name}", {{"name", _("智能问答")}}) + "\n" +
                             _("  已设置为智能问答模式（无智能体）") + "\n");
}

} // namespace
} // namespace zelto::app
