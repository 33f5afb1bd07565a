// The user dialog's saves against the fake framework server: a save the server refuses keeps
// the dialog open with the choice made and says so; one it takes closes the dialog.
#include "app/dialogs/user_config.hpp"
#include "backend/tessal/client.hpp"
#include "fakes/fake_tessal.hpp"
#include "i18n/manager.hpp"
#include "support/async.hpp"
#include "support/screen.hpp"
#include "support/temp_dir.hpp"
#include "support/true_colour_shell.hpp"

#include <boost/asio/io_context.hpp>
#include <ftxui/component/component.hpp>
#include <ftxui/component/event.hpp>
#include <gtest/gtest.h>

namespace zelto::app::dialogs {
namespace {

namespace asio = boost::asio;
using backend::tessal::TessalChatClient;
using ftxui::Event;
using i18n::_;

// Shows a dialog through the shell and sets the flag only once the dialog is dismissed, which is
// how the tests tell it closed.
asio::awaitable<void> await_dialog(Shell& shell,
                                   std::function<ftxui::Component(Dismiss<std::monostate>)> make,
                                   bool* closed) {
    co_await shell.show<std::monostate>(std::move(make));
    *closed = true;
}

// Loads the user from the fake server, then opens the user dialog in the shell, ready for key
// presses.
struct UserDialogSaveTest : ::testing::Test {
    fakes::FakeTessalServer server;
    testing::TempDir dir;
    // Both configuration files live in the temporary directory.
    config::ConfigManager config{config::ConfigPaths{dir / "config.json", dir / "t.json"}};
    asio::io_context io;
    Shell shell{io, testing::true_colour_shell_options()};
    std::shared_ptr<TessalChatClient> client;
    bool closed = false;

    void SetUp() override {
        shell.set_main_screen(ftxui::Renderer([] { return ftxui::text("main"); }));
        // The user starts with auto execution off, so the dialog opens on the manual choice.
        server.set_user(
            {{"userId", "u1"}, {"userName", "ann"}, {"isAdmin", false}, {"autoExecute", false}});
        client = std::make_shared<TessalChatClient>(io.get_executor(), server.base_url(), "",
                                                    &config);
        // Set-up fails if loading the user info fails, before the dialog is built.
        ASSERT_TRUE(testing::run_on(io, client->ensure_user_info_loaded()));
        auto make = [this](Dismiss<std::monostate> done) {
            return UserConfigDialog(shell, config, client, std::move(done));
        };
        shell.start(await_dialog(shell, make, &closed));
        settle();
    }
    void TearDown() override {
        // Ends the shell tasks within two seconds before the client is released.
        shell.end_tasks(std::chrono::seconds(2));
        client.reset();
    }
    // Runs the loop until what was started has answered.
    void settle() {
        // Forty rounds of 10ms; each round restarts the context because running out of work leaves
        // it stopped.
        for (int i = 0; i < 40; ++i) {
            io.restart();
            io.run_for(std::chrono::milliseconds(10));
        }
    }
    void key(const Event& event) {
        // The event is posted so it runs on the loop like real input, and settle then lets any
        // save request finish.
        asio::post(io, [this, event] { shell.root()->OnEvent(event); });
        settle();
    }
    std::string shown() {
        std::string all;
        for (const auto& row : testing::rows_of(testing::draw(shell.root()->Render(), 80, 24)))
            all += row + "\n";
        return all;
    }
    std::vector<nlohmann::json> posted() {
        std::vector<nlohmann::json> bodies;
        // Collects the JSON bodies of POST requests to the user path.
        for (const auto& request : server.requests_to(fakes::TESSAL_USER_PATH))
            if (request.method == "POST" && request.json) bodies.push_back(*request.json);
        return bodies;
    }
};

TEST_F(UserDialogSaveTest, ARefusedSaveKeepsTheDialogWithTheChoiceAndSaysSo) {
    ASSERT_NE(shown().find(_("手动确认")), std::string::npos) << shown();
    key(Event::Tab); // from the tabs to the toggle
    // Return on the toggle switches to auto execution.
    key(Event::Return);
    ASSERT_NE(shown().find(_("自动执行")), std::string::npos) << shown();
    // Queues a 404 failure as the next answer on the user path.
    server.push(fakes::TESSAL_USER_PATH, fakes::tessal::failure(404, "no such route"));
    key(Event::Tab); // to Save
    key(Event::Return);
    ASSERT_EQ(posted().size(), 1u);
    // The refused request still carried the new choice.
    EXPECT_EQ(posted()[0]["autoExecute"], true);
    EXPECT_FALSE(closed) << "a failed save does not look like success";
    const std::string screen = shown();
    // Only the first 20 bytes of the translated text are matched.
    EXPECT_NE(
        screen.find(_("Saving failed: the server did not accept the setting. Nothing was changed.")
                        .substr(0, 20)),
        std::string::npos)
        << screen;
    EXPECT_NE(screen.find(_("自动执行")), std::string::npos) << "the choice stays\n" << screen;

    // Pressed again once the server takes it, the same choice is saved and the dialog closes.
    key(Event::Return);
    // With no failure queued, the second save is accepted.
    ASSERT_EQ(posted().size(), 2u);
    EXPECT_EQ(posted()[1]["autoExecute"], true);
    EXPECT_TRUE(closed);
    // After the accepted save, the client reports auto execution as on.
    EXPECT_TRUE(client->get_auto_execute_status());
}

} // namespace
} // namespace zelto::app::dialogs
