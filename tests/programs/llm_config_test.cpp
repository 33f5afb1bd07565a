// `zelto llm` outside its screens: who may run it and how the framework service is restarted
// (through a recording command runner).
#include "fakes/fake_command_runner.hpp"
#include "i18n/manager.hpp"
#include "programs/llm_config.hpp"
#include "programs/run_to_end.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace zelto::programs {
namespace {

using fakes::FakeReply;
using i18n::_;

TEST(LlmConfigPermission, OnlyTheSuperuserMayRunTheTool) {
    // Only uid 0 is allowed; any other id, such as 1000, is refused with the two messages.
    EXPECT_TRUE(check_admin_permission(0).allowed);
    const PermissionCheck refused = check_admin_permission(1000);
    EXPECT_FALSE(refused.allowed);
    EXPECT_EQ(refused.errors, (std::vector<std::string>{_("需要管理员权限才能管理 LLM 配置"),
                                                        _("请使用 'sudo zelto llm' 运行")}));
}

TEST(RestartKelvaneService, ReportsEachOutcomeOfSystemctl) {
    const std::string failed = "重启后端失败: {error}";
    struct Case {
        const char* name;
        FakeReply reply;
        bool success;
        std::string message;
    } cases[] = {
        {"restarted", FakeReply(), true, _("已重启后端服务")},
        {"standard error first", FakeReply().exits(1).prints("out\n").complains(" denied \n"),
         false, _(failed, {{"error", "denied"}})},
        {"then standard output", FakeReply().exits(1).prints(" no unit\n"), false,
         _(failed, {{"error", "no unit"}})},
        {"then the status", FakeReply().exits(5), false, _(failed, {{"error", "5"}})},
        {"not on the path", FakeReply::not_found(), false, _("未找到 systemctl，跳过重启后端服务")},
    };
    for (auto& c : cases) {
        fakes::FakeCommandRunner runner;
        runner.on({"systemctl", "restart", "kelvane"}, c.reply);
        boost::asio::io_context io;
        const RestartResult result =
            run_to_end(io, restart_kelvane_service(runner, log::get_logger("test")));
        EXPECT_EQ(result.success, c.success) << c.name;
        EXPECT_EQ(result.message, c.message) << c.name;
        // Exactly one command is run in every case, with no retry after a failure.
        EXPECT_EQ(runner.lines(), std::vector<std::string>{"systemctl restart kelvane"}) << c.name;
    }
}

TEST(LlmConfigClosingLine, OnlyARestartedServiceEndsInDone) {
    EXPECT_EQ(closing_line({true, _("已重启后端服务")}), _("✓ LLM 配置管理完成"));
    for (const char* failure : {"重启后端失败: {error}", "未找到 systemctl，跳过重启后端服务"}) {
        SCOPED_TRACE(failure);
        const std::string line = closing_line({false, _(failure, {{"error", "denied"}})});
        // Any failure line lacks the check mark and names the command to run by hand.
        EXPECT_EQ(line.find("✓"), std::string::npos) << line;
        EXPECT_NE(line.find("sudo systemctl restart kelvane"), std::string::npos) << line;
    }
}

TEST(RestartKelvaneService, AProgramThatCannotStartIsReportedWithItsError) {
    fakes::FakeCommandRunner runner;
    FakeReply refused;
    refused.start_error = std::errc::permission_denied;
    runner.on({"systemctl", "restart", "kelvane"}, refused);
    boost::asio::io_context io;
    const RestartResult result =
        run_to_end(io, restart_kelvane_service(runner, log::get_logger("test")));
    EXPECT_FALSE(result.success);
    // The message holds the failure text with an empty error and is longer than it, so the start
    // error's own text was filled in.
    EXPECT_NE(result.message.find(_("重启后端失败: {error}", {{"error", ""}})), std::string::npos);
    EXPECT_GT(result.message.size(), _("重启后端失败: {error}", {{"error", ""}}).size());
}

} // namespace
} // namespace zelto::programs
