/*
 * Tests LogManager and its helpers against a temporary log directory. A manager names its file
 * zelto-assistant-<start stamp>.log, writes "time - logger name - LEVEL - message" lines to it and
 * optionally to standard error, and on construction deletes earlier files that are too old or
 * empty. The tests also cover the level threshold, reading back the newest lines, file
 * permissions, the API-request and exception formats, escaping of control characters, secret
 * redaction, the standard-error-only mode and fill_percent_s.
 */
#include "log/manager.hpp"
#include "log/redact.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <algorithm>
#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>

namespace zelto::log {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::read_text;
using testing::write_text;

// Builds a local-time point at noon, so a manager started with it gets a stamp ending in 120000.
std::chrono::system_clock::time_point at(int year, int month, int day) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = 12;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

class LogManagerTest : public ::testing::Test {
protected:
    fs::path logs() const { return dir / "logs"; }
    std::string log_name(const std::string& stamp) const {
        return "zelto-assistant-" + stamp + ".log";
    }

    testing::TempDir dir;
};

TEST_F(LogManagerTest, LinesCarryTimeNameUpperCaseLevelAndMessage) {
    LogManager manager(logs(), LogLevel::DEBUG, at(2026, 3, 4));
    EXPECT_EQ(manager.current_log_file().filename(), log_name("20260304-120000"));
    // warn is written as WARNING, and the {} arguments are substituted in order.
    manager.get_logger("config.manager")->warn("无法删除 {}: {}", "a.log", "busy");
    manager.get_logger("app.tui")->debug("d");
    std::string text = read_text(manager.current_log_file());
    // Each line holds the date, the time with a comma and milliseconds, the logger name, the level
    // and the message, joined by " - ".
    static const std::regex line(
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - config\.manager - )"
        R"(WARNING - 无法删除 a\.log: busy\n)"
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - app\.tui - DEBUG - d\n)");
    EXPECT_TRUE(std::regex_match(text, line)) << text;
}

TEST_F(LogManagerTest, ThresholdFiltersLowerLevelsEverywhere) {
    LogManager manager(logs(), LogLevel::WARNING);
    auto logger = manager.get_logger("t");
    logger->debug("debug-line");
    logger->info("info-line");
    logger->warn("warn-line");
    logger->error("error-line");
    // The logger obtained earlier follows the new level, so the change applies to loggers already
    // handed out.
    manager.set_level(LogLevel::DEBUG);
    logger->debug("debug-after");
    std::string text = read_text(manager.current_log_file());
    EXPECT_THAT(text, Not(HasSubstr("debug-line")));
    EXPECT_THAT(text, Not(HasSubstr("info-line")));
    EXPECT_THAT(text, HasSubstr("WARNING - warn-line"));
    EXPECT_THAT(text, HasSubstr("ERROR - error-line"));
    EXPECT_THAT(text, HasSubstr("DEBUG - debug-after"));
}

TEST_F(LogManagerTest, ConsoleOutputIsAddedOnceAndRemoved) {
    LogManager manager(logs(), LogLevel::DEBUG);
    auto logger = manager.get_logger("console");
    ::testing::internal::CaptureStderr();
    manager.enable_console_output();
    // The second call must not add another stderr sink, which is checked by "shown" appearing
    // once.
    manager.enable_console_output();
    logger->info("shown");
    manager.disable_console_output();
    logger->info("hidden");
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("console - INFO - shown\n"));
    EXPECT_EQ(err.find("shown"), err.rfind("shown")) << "written once";
    EXPECT_THAT(err, Not(HasSubstr("hidden")));
    EXPECT_THAT(read_text(manager.current_log_file()), HasSubstr("hidden"));
}

TEST_F(LogManagerTest, StartRemovesOldAndEmptyFilesOfEarlierRuns) {
    auto now = std::chrono::system_clock::now();
    // 200 hours is a little over eight days before now; the stamp uses that UTC date at midnight.
    std::time_t eight_days_ago =
        std::chrono::system_clock::to_time_t(now - std::chrono::hours(200));
    std::tm tm{};
    gmtime_r(&eight_days_ago, &tm);
    char old_stamp[32];
    std::strftime(old_stamp, sizeof old_stamp, "%Y%m%d-000000", &tm);

    write_text(logs() / log_name(old_stamp), "old\n");
    write_text(logs() / log_name("notadate"), "keep\n");
    // February 31 does not exist, so this name fails to parse and is kept with a warning, like
    // notadate.
    write_text(logs() / log_name("20230231-000000"), "no such day\n");
    // A far-future stamp is not old; this file survives because it has content, while the empty
    // one on the next line is deleted.
    write_text(logs() / log_name("99991231-000000"), "future\n");
    write_text(logs() / log_name("20991231-000000"), "");
    // A name without the zelto-assistant- prefix is left alone even when empty.
    write_text(logs() / "other.log", "");

    LogManager manager(logs(), LogLevel::DEBUG);
    EXPECT_FALSE(fs::exists(logs() / log_name(old_stamp)));
    EXPECT_TRUE(fs::exists(logs() / log_name("notadate")));
    EXPECT_TRUE(fs::exists(logs() / log_name("20230231-000000")));
    EXPECT_TRUE(fs::exists(logs() / log_name("99991231-000000")));
    EXPECT_FALSE(fs::exists(logs() / log_name("20991231-000000"))) << "empty file removed";
    EXPECT_TRUE(fs::exists(logs() / "other.log")) << "not one of ours";
    EXPECT_TRUE(fs::exists(manager.current_log_file())) << "this run's file stays, even empty";

    std::string text = read_text(manager.current_log_file());
    // The cleanup reports land in the new run's own file, so that file is open before cleanup
    // runs.
    EXPECT_THAT(text, HasSubstr("WARNING - 无法解析日志文件名: " + log_name("notadate")));
    EXPECT_THAT(text, HasSubstr("WARNING - 无法解析日志文件名: " + log_name("20230231-000000")));
    EXPECT_THAT(text, HasSubstr("INFO - 已删除旧日志文件: " + log_name(old_stamp)));
}

TEST_F(LogManagerTest, CleanupEmptyLogsRemovesThisRunsEmptyFileToo) {
    LogManager manager(logs(), LogLevel::DEBUG);
    write_text(logs() / log_name("20991231-000000"), "");
    // Unlike startup cleanup, this call also removes the current run's file when it is empty.
    manager.cleanup_empty_logs();
    EXPECT_FALSE(fs::exists(manager.current_log_file()));
    EXPECT_FALSE(fs::exists(logs() / log_name("20991231-000000")));
}

TEST_F(LogManagerTest, TwoRunsInOneSecondShareTheFile) {
    auto started = at(2026, 1, 2);
    LogManager first(logs(), LogLevel::DEBUG, started);
    first.get_logger("a")->info("first");
    // The same start time gives the same name, and the second manager appends rather than
    // truncating.
    LogManager second(logs(), LogLevel::DEBUG, started);
    second.get_logger("b")->info("second");
    ASSERT_EQ(first.current_log_file(), second.current_log_file());
    std::string text = read_text(first.current_log_file());
    EXPECT_THAT(text, HasSubstr("first"));
    EXPECT_THAT(text, HasSubstr("second"));
}

TEST_F(LogManagerTest, LatestLogsComeFromTheNewestNonEmptyFile) {
    LogManager manager(logs(), LogLevel::DEBUG);
    // Only this run's empty file exists here, which yields the no-valid-file message rather than
    // the no-file one used when there is no file at all.
    EXPECT_THAT(manager.get_latest_logs(5), ElementsAre("未找到有效的日志文件"));

    write_text(logs() / log_name("20990101-000000"), "a\nb  \r\nc");
    // Moving the write time an hour ahead makes this file the newest one.
    fs::last_write_time(logs() / log_name("20990101-000000"),
                        fs::file_time_type::clock::now() + std::chrono::hours(1));
    // Lines keep their endings and trailing spaces; the last has none because the file lacks a
    // final newline.
    EXPECT_THAT(manager.get_latest_logs(5), ElementsAre("a\n", "b  \r\n", "c"));
    EXPECT_THAT(manager.get_latest_logs(2), ElementsAre("b  \r\n", "c"));

    // Bytes 0xFF and 0xFE are invalid UTF-8, so reading returns one error line instead of content.
    write_text(logs() / log_name("20990101-000000"), "bad \xff\xfe bytes\n");
    auto lines = manager.get_latest_logs(5);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], HasSubstr("读取日志文件失败: "));
}

TEST_F(LogManagerTest, LatestLogsWithoutAnyFile) {
    LogManager manager(logs(), LogLevel::DEBUG);
    fs::remove(manager.current_log_file());
    EXPECT_THAT(manager.get_latest_logs(), ElementsAre("未找到日志文件"));
}

TEST_F(LogManagerTest, UnwritableDirectoryIsAnError) {
    // A regular file stands where a parent directory must be created, so construction throws.
    write_text(dir / "blocker", "x");
    EXPECT_THROW(LogManager(dir / "blocker/logs", LogLevel::DEBUG), fs::filesystem_error);
}

TEST_F(LogManagerTest, ApiRequestAndExceptionForms) {
    LogManager manager(logs(), LogLevel::DEBUG);
    auto logger = manager.get_logger("backend.tessal.client");
    // The duration 0.1234 is shown rounded to three decimals as "(0.123s)", followed by a space
    // even with no extra fields.
    log_api_request(logger, "GET", "http://127.0.0.1:8002/api/user", 200, 0.1234);
    log_api_request(logger, "POST", "http://h/api/chat", 500, std::nullopt,
                    {{"stream", flag(true)}, {"error", "timeout"}});
    // The exception line is the message, ": ", what(), then an escaped \n and the exception type.
    log_exception(logger, "请求失败", std::runtime_error("boom"));
    std::string text = read_text(manager.current_log_file());
    EXPECT_THAT(text, HasSubstr("INFO - API请求 - GET http://127.0.0.1:8002/api/user - HTTP 200 "
                                "(0.123s) \n"));
    EXPECT_THAT(text, HasSubstr("INFO - API请求 - POST http://h/api/chat - HTTP 500 "
                                "stream=True error=timeout\n"));
    // The trace stays in the record's one line.
    EXPECT_THAT(text, HasSubstr("ERROR - 请求失败: boom\\nstd::runtime_error: boom\n"));
}

TEST_F(LogManagerTest, TextFromOutsideCannotForgeALineOrReachATerminal) {
    LogManager manager(logs(), LogLevel::DEBUG);
    auto logger = manager.get_logger("backend.tessal.client");
    // The value holds a newline, an escape sequence ended by BEL, a two-byte C1 control character
    // and a tab.
    logger->info("user: {}", "eve\n2026-01-01 00:00:00,000 - main - ERROR - forged\x1b]52;c;ZXZpbA==\x07"
                             "\xc2\x9b" "2J\tend");
    const std::string text = read_text(manager.current_log_file());
    // Only the record's terminator survives as a real newline.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_EQ(text.find('\x07'), std::string::npos);
    EXPECT_EQ(text.find("\xc2\x9b"), std::string::npos);
    EXPECT_THAT(text, HasSubstr("user: eve\\n2026-01-01 00:00:00,000 - main - ERROR - forged"
                                "\\u001b]52;c;ZXZpbA==\\u0007\\u009b2J\\tend\n"));
}

TEST_F(LogManagerTest, FilesAreReadableByTheirOwnerOnly) {
    // A 0022 umask would leave a default-mode file readable by group and others, so owner
    // read/write alone shows the mode is set explicitly; the old mask is restored right after.
    const mode_t old_mask = ::umask(0022);
    LogManager manager(logs(), LogLevel::DEBUG);
    ::umask(old_mask);
    EXPECT_EQ(testing::mode_of(manager.current_log_file()),
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(LogManagerTest, SecretsAreHiddenInFileAndConsoleLines) {
    LogManager manager(logs(), LogLevel::DEBUG);
    auto logger = manager.get_logger("backend.openai");
    ::testing::internal::CaptureStderr();
    manager.enable_console_output();
    log_api_request(logger, "GET", "http://me:pw-SECRET@h:8/v1/models", 200);
    logger->info("headers: Authorization: Bearer tok-SECRET");
    std::string err = ::testing::internal::GetCapturedStderr();
    std::string text = read_text(manager.current_log_file());
    for (const std::string& out : {text, err}) {
        EXPECT_THAT(out, Not(HasSubstr("SECRET")));
        // The URL's userinfo becomes *** and the rest of the URL is kept.
        EXPECT_THAT(out, HasSubstr("API请求 - GET http://***@h:8/v1/models - HTTP 200 \n"));
        // After Authorization: the whole value, scheme and token, is replaced.
        EXPECT_THAT(out, HasSubstr("Authorization: ***\n"));
    }
}

// The cases show that URL userinfo runs to the last @ before the host, while an @ in a path, a
// query or a schemeless address is kept; an Authorization value ends at a quote or at the line
// end; a quoted password is hidden whole; -p hides only an attached value; monkey=1 is hidden but
// keyboard=us and page=2 are not; and a bare "Bearer " or forbearer is unchanged.
TEST(RedactSecrets, HidesUrlCredentialsTokensAndPasswords) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"http://user:pw@host/x", "http://***@host/x"},
        {"https://token@host", "https://***@host"},
        {"http://a@b:p@ss@host:80/p?q=a@b", "http://***@host:80/p?q=a@b"},
        {"two: ftp://u:p@one and ws://x:y@two/", "two: ftp://***@one and ws://***@two/"},
        {"\"http://u:p@h\"", "\"http://***@h\""},
        {"http://host/path@x", "http://host/path@x"},
        {"mail me@example.com", "mail me@example.com"},
        {"Authorization: Bearer abc.def, next", "Authorization: ***"},
        {"curl -H 'Authorization: token ghp_1' https://h", "curl -H 'Authorization: ***' https://h"},
        {"authorization:Basic dXNlcjpwdw==", "authorization:***"},
        {"bearer xyz", "bearer ***"},
        {"env MYSQL_PWD=s3cret mysql", "env MYSQL_PWD=*** mysql"},
        {"password=\"a b c\" next", "password=*** next"},
        {"x?api_key=k1&token=t2&page=3", "x?api_key=***&token=***&page=3"},
        {"Secret=abc;", "Secret=***;"},
        {"mysql -uroot -ps3cret db", "mysql -uroot -p*** db"},
        {"ls -p /tmp", "ls -p /tmp"},
        {"keyboard=us monkey=1", "keyboard=us monkey=***"},
        {"page=2 name=x", "page=2 name=x"},
        {"Bearer ", "Bearer "},
        {"forbearer x", "forbearer x"},
        {"中文 http://秘:密@主机/路径", "中文 http://***@主机/路径"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(redact_secrets(c.in), c.out) << c.in;
}

TEST(StandardErrorOnly, WritesWarningsAndAboveToStandardErrorAndNoFile) {
    testing::TempDir dir;
    // The log directory does not exist and is never created; cleanup_empty_logs at the end leaves
    // it absent.
    auto manager = LogManager::standard_error_only(dir / "missing/logs", LogLevel::DEBUG);
    auto logger = manager->get_logger("main");
    ::testing::internal::CaptureStderr();
    // Info is dropped although the manager was built with DEBUG, and neither set_level nor
    // enable_console_output below lets debug through; warnings and above reach standard error.
    logger->info("info-line");
    logger->warn("warn-line");
    manager->set_level(LogLevel::DEBUG);
    manager->enable_console_output();
    logger->debug("debug-line");
    logger->error("error-line http://u:SECRET@h");
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, Not(HasSubstr("info-line")));
    EXPECT_THAT(err, Not(HasSubstr("debug-line")));
    EXPECT_THAT(err, HasSubstr("main - WARNING - warn-line\n"));
    EXPECT_THAT(err, HasSubstr("main - ERROR - error-line http://***@h\n"));
    EXPECT_THAT(manager->get_latest_logs(), ElementsAre("未找到日志文件"));
    manager->cleanup_empty_logs();
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(FillPercent, FillsTheFirstPlaceholder) {
    // %s is replaced by the value; text without %s comes back unchanged.
    EXPECT_EQ(fill_percent_s("日志级别已设置为：%s", "INFO"), "日志级别已设置为：INFO");
    EXPECT_EQ(fill_percent_s("none", "x"), "none");
}

} // namespace
} // namespace zelto::log
