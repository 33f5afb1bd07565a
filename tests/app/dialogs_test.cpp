// The agent and user dialogs on the shell: what they draw and what their keys do.
#include "app/dialogs/agent_selection.hpp"
#include "app/dialogs/user_config.hpp"
#include "i18n/manager.hpp"
#include "support/screen.hpp"
#include "support/temp_dir.hpp"
#include "support/true_colour_shell.hpp"

#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <ftxui/component/component.hpp>
#include <ftxui/component/event.hpp>
#include <gtest/gtest.h>

namespace zelto::app::dialogs {
namespace {

namespace asio = boost::asio;
using ftxui::Event;

// A fake backend client whose only real member is the model listing. It returns `models` as they
// stand at the call, or throws while `fail` is set, so tests can produce the loaded, empty and
// failed states of the user dialog.
class ModelListClient : public backend::LLMClientBase {
public:
    std::vector<backend::ModelInfo> models;
    bool fail = false;

    asio::awaitable<void> get_llm_response(std::string, backend::ChunkSink) override { co_return; }
    asio::awaitable<void> interrupt() override { co_return; }
    asio::awaitable<std::vector<backend::ModelInfo>> get_available_models() override {
        if (fail) throw std::runtime_error("connection refused");
        co_return models;
    }
    void reset_conversation() override {}
    asio::awaitable<void> close() override { co_return; }
};

// Shows one screen on the shell and records how it ended. The optional result lands in *result,
// and *completions counts returns from the await, so a count of 0 means the dialog is still open.
// Both pointers must outlive the coroutine.
template <class T>
asio::awaitable<void> await_screen(Shell& shell, std::function<ftxui::Component(Dismiss<T>)> make,
                                   std::optional<T>* result, int* completions) {
    *result = co_await shell.show<T>(std::move(make));
    ++*completions;
}

// The base of both dialog fixtures. The io_context is driven by hand, and the main screen is a
// one-word renderer at the bottom of the stack, so a depth of 1 means every dialog has closed.
struct DialogFixture : ::testing::Test {
    asio::io_context io;
    Shell shell{io, testing::true_colour_shell_options()};
    DialogFixture() {
        shell.set_main_screen(ftxui::Renderer([] { return ftxui::text("main"); }));
    }
    void turn() {
        // Runs every ready handler without blocking. The restart is needed because a context that
        // ran out of work stays stopped, and its next poll would do nothing.
        io.poll();
        io.restart();
    }
    void key(const Event& event) {
        // The event is handled on the loop, so any coroutine the key resumes runs within this
        // turn. The lambda holds `event` by reference, which stays valid because turn() runs it
        // before key returns.
        asio::post(io, [&] { shell.root()->OnEvent(event); });
        turn();
    }
    std::vector<std::string> rows(int width = 80, int height = 24) {
        // Rows of the current root drawn at the given size; 80x24 is also the size every row_with
        // search uses.
        return testing::rows_of(testing::draw(shell.root()->Render(), width, height));
    }
    std::string shown(int width = 80, int height = 24) {
        std::string all;
        for (const auto& row : rows(width, height))
            all += row + "\n";
        return all;
    }
    // The row showing `text`, or empty.
    std::string row_with(const std::string& text) {
        for (const auto& row : rows())
            if (row.find(text) != std::string::npos) return row;
        return {};
    }
};

struct AgentDialogFixture : DialogFixture {
    std::optional<AgentPair> chosen;
    int completions = 0;

    void open(std::vector<AgentPair> agents, std::optional<AgentPair> current) {
        // The lambda copies agents and current because it runs after open returns. The row
        // callback asks the screen stack for its current rows each time, so the dialog can size
        // its list from them.
        auto make = [this, agents, current](Dismiss<AgentPair> done) {
            ui::ScreenStack& stack = shell.screens();
            return AgentSelectionDialog(agents, std::move(done), current,
                                        [&stack] { return stack.rows(); });
        };
        shell.start(await_screen<AgentPair>(shell, make, &chosen, &completions));
        // start only queues the coroutine; this turn runs it until the dialog is on the stack.
        turn();
        shown(); // the first draw measures the screen
    }
};

TEST_F(AgentDialogFixture, ShowsTheCurrentAgentSecondWithTheCursorOnIt) {
    // The current agent "c" is listed right after the empty-id entry, and the other entries follow
    // in their given order. The empty-id entry's name is looked up through i18n::_, so it is drawn
    // translated.
    open({{"", "智能问答"}, {"a", "Alpha"}, {"b", "Beta [ops]"}, {"c", "Gamma"}},
         AgentPair{"c", "Gamma"});
    const auto screen = rows();
    std::vector<std::string> order;
    for (const auto& row : screen)
        for (const std::string& name : {i18n::_("智能问答"), std::string("Gamma"),
                                        std::string("Alpha"), std::string("Beta [ops]")})
            if (row.find(name) != std::string::npos) order.push_back(name);
    EXPECT_EQ(order,
              (std::vector<std::string>{i18n::_("智能问答"), "Gamma", "Alpha", "Beta [ops]"}));
    // "► " marks the cursor and "✓ " the current agent, and both fall on Gamma.
    EXPECT_NE(row_with("Gamma").find("► ✓ Gamma"), std::string::npos);
    // Four spaces stand where the cursor and check marks would be, and the brackets are not read
    // as markup.
    EXPECT_NE(row_with("Beta [ops]").find("    Beta [ops]"), std::string::npos)
        << "brackets shown as they are";
}

TEST_F(AgentDialogFixture, EnterCompletesOnceWithTheEntryUnderTheCursor) {
    open({{"a", "Alpha"}, {"b", "Beta"}}, std::nullopt);
    key(Event::ArrowDown);
    key(Event::ArrowDown);
    key(Event::ArrowDown); // stops on the last entry
    key(Event::Return);
    // The extra turn lets the awaiting coroutine resume after the dialog dismisses, so completions
    // and chosen are set.
    turn();
    EXPECT_EQ(completions, 1);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->first, "b");
    EXPECT_EQ(shell.screens().depth(), 1u);
}

TEST_F(AgentDialogFixture, EscapeCompletesWithNothing) {
    open({{"a", "Alpha"}}, AgentPair{"a", "Alpha"});
    key(Event::Escape);
    turn();
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(chosen);
    EXPECT_EQ(shell.screens().depth(), 1u);
}

TEST_F(AgentDialogFixture, AScreenOf24RowsShowsSixRowsAndScrolls) {
    // With 24 rows the list shows six rows, and agent-5 is the last one visible. Six downs move
    // the cursor past the bottom, so the view scrolls by one row: the top entry leaves and agent-6
    // appears.
    std::vector<AgentPair> agents;
    for (int i = 1; i <= 19; ++i)
        agents.push_back({"id" + std::to_string(i), "agent-" + std::to_string(i)});
    open(agents, std::nullopt);
    EXPECT_FALSE(row_with("agent-5").empty());
    EXPECT_TRUE(row_with("agent-6").empty()) << shown();
    for (int i = 0; i < 6; ++i)
        key(Event::ArrowDown);
    EXPECT_FALSE(row_with("► ").empty());
    EXPECT_TRUE(row_with(i18n::_("智能问答")).empty()) << "the view moved down one row";
    EXPECT_FALSE(row_with("agent-6").empty());
}

struct UserDialogFixture : DialogFixture {
    testing::TempDir dir;
    // Both config files live in a fresh temporary directory, so every test starts with nothing
    // stored.
    config::ConfigManager config{config::ConfigPaths{dir / "config.json", dir / "t.json"}};
    std::shared_ptr<ModelListClient> client = std::make_shared<ModelListClient>();
    std::optional<std::monostate> result;
    int completions = 0;

    // Builds five chat models with ids chat-1 to chat-5, "model number N" descriptions and
    // max_tokens of 1000*N, so chat-4 shows 4000. It then inserts an embedding model at index 1,
    // between chat-1 and chat-2, which the model tab must leave out.
    UserDialogFixture() {
        for (int i = 1; i <= 5; ++i) {
            backend::ModelInfo model;
            model.model_name = "m" + std::to_string(i);
            model.llm_id = "chat-" + std::to_string(i);
            model.llm_type = {backend::LLMType::CHAT};
            model.llm_description = "model number " + std::to_string(i);
            model.max_tokens = 1000 * i;
            client->models.push_back(model);
        }
        backend::ModelInfo embedding;
        embedding.llm_id = "embed";
        embedding.llm_type = {backend::LLMType::EMBEDDING};
        client->models.insert(client->models.begin() + 1, embedding);
    }
    void open() {
        auto make = [this](Dismiss<std::monostate> done) {
            return UserConfigDialog(shell, config, client, std::move(done));
        };
        shell.start(await_screen<std::monostate>(shell, make, &result, &completions));
        turn();
    }
    // The model list is on the tab to the right of the first one.
    void to_model_tab() { key(Event::ArrowRight); }
};

TEST_F(UserDialogFixture, WithoutAFrameworkClientNobodyIsSignedIn) {
    // No framework client is given to the dialog. The first tab must show the translated
    // signed-out text and must not show the tool-authorisation line.
    open();
    EXPECT_NE(shown().find(i18n::_("未登录")), std::string::npos);
    EXPECT_EQ(shown().find(i18n::_("MCP 工具授权:")), std::string::npos);
}

TEST_F(UserDialogFixture, ModelTabListsChatModelsWithTheCursorOnTheStoredOne) {
    // chat-4 is stored before opening, so the cursor starts on it and its description and token
    // count are shown.
    config.set_llm_chat_model("chat-4");
    open();
    to_model_tab();
    const std::string screen = shown();
    EXPECT_EQ(screen.find("embed"), std::string::npos) << "only chat models";
    EXPECT_NE(row_with("chat-4").find("►"), std::string::npos) << screen;
    EXPECT_NE(screen.find("model number 4"), std::string::npos);
    EXPECT_NE(screen.find("4000"), std::string::npos);
}

TEST_F(UserDialogFixture, SpaceThenEscapeKeepsTheStoredModel) {
    config.set_llm_chat_model("chat-1");
    open();
    to_model_tab();
    // The down moves the cursor to chat-2 and Space marks it, but Escape leaves without saving, so
    // the stored chat-1 stays.
    key(Event::ArrowDown);
    key(Event::Character(' '));
    key(Event::Escape);
    turn();
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(config.get_llm_chat_model(), "chat-1");
}

TEST_F(UserDialogFixture, SpaceThenEnterStoresTheMarkedModel) {
    config.set_llm_chat_model("chat-1");
    open();
    to_model_tab();
    key(Event::ArrowDown);
    key(Event::ArrowDown);
    key(Event::Character(' '));
    // Two downs put the cursor on chat-3, which Space marks. The cursor then moves back to chat-2,
    // and Enter stores the marked chat-3, not the entry under the cursor.
    key(Event::ArrowUp); // the cursor moves; the mark stays
    key(Event::Return);
    turn();
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(config.get_llm_chat_model(), "chat-3");
}

TEST_F(UserDialogFixture, AModelThatCannotBeStoredKeepsTheDialogOpenAndSaysWhy) {
    config.set_llm_chat_model("chat-1");
    open();
    to_model_tab();
    // The file cannot be replaced: a directory stands in its place.
    std::filesystem::remove(dir / "config.json");
    std::filesystem::create_directory(dir / "config.json");
    key(Event::ArrowDown);
    key(Event::Character(' '));
    key(Event::Return);
    turn();
    // The failed save keeps the dialog open, so nothing has completed.
    EXPECT_EQ(completions, 0);
    // The error is found by the translated text with an empty error, so it matches whatever
    // message follows.
    EXPECT_NE(shown().find(i18n::_("Saving failed: {error}", {{"error", ""}})), std::string::npos)
        << shown();
    EXPECT_NE(row_with("chat-2").find("●"), std::string::npos) << "the mark stays\n" << shown();

    // With the directory gone the file can be written again, so a second Enter saves the
    // still-marked chat-2 and closes the dialog.
    std::filesystem::remove(dir / "config.json");
    key(Event::Return);
    turn();
    EXPECT_EQ(completions, 1);
    // A fresh ConfigManager reads the file back, so the check is on what reached disk rather than
    // on the value in memory.
    EXPECT_EQ(config::ConfigManager(config::ConfigPaths{dir / "config.json", dir / "t.json"})
                  .get_llm_chat_model(),
              "chat-2");
}

TEST_F(UserDialogFixture, LoadingStates) {
    // The first opening sees the client throw. After Escape closes that dialog, the second opening
    // gets an empty list and shows the no-models text.
    client->fail = true;
    open();
    to_model_tab();
    EXPECT_NE(shown().find(i18n::_("加载模型失败")), std::string::npos);
    client->fail = false;
    client->models.clear();
    key(Event::Escape);
    open();
    to_model_tab();
    EXPECT_NE(shown().find(i18n::_("暂无可用模型")), std::string::npos);
}

} // namespace
} // namespace zelto::app::dialogs
