/*
 * Tests the configuration store against files in a fresh temporary directory, covering both the
 * ConfigManager object and the free functions load, save and parse_error_at. Constructing a
 * ConfigManager creates the per-user file from the global template, or from built-in defaults,
 * when the file is absent. Loading an existing file never rewrites it. Setters and
 * validate_and_update_config rewrite the whole file with owner-only mode, keeping a damaged file's
 * bytes aside once before replacing it. Further tests cover links, entries that are not regular
 * files, concurrent writers and keeping keys out of the log.
 */
#include "config/manager.hpp"
#include "log/manager.hpp"
#include "support/children.hpp"
#include "support/temp_dir.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace zelto::config {
namespace {
namespace fs = std::filesystem;
using testing::mode_of;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// The exact bytes expected whenever defaults are written, with four-space indentation and this key
// order; tests compare byte for byte, so any change to the serializer's layout or key order breaks
// them.
const std::string DEFAULT_FILE = R"({
    "backend": "zelto",
    "openai": {
        "base_url": "",
        "model": "",
        "api_key": ""
    },
    "zelto": {
        "base_url": "http://127.0.0.1:8002",
        "api_key": "",
        "default_app": "",
        "llm_chat": ""
    },
    "log_level": "INFO",
    "locale": ""
})";

// Each test gets its own TempDir, so every test starts with neither the user file nor the template
// present.
class ConfigManagerTest : public ::testing::Test {
protected:
    ConfigPaths paths() const {
        // Both paths lie inside the temporary directory, and neither parent directory exists until
        // a test or the manager creates it.
        return {dir / ".config/zelto/config.json", dir / "etc/config-template.json"};
    }
    fs::path user_file() const { return paths().user_file; }
    fs::path template_file() const { return paths().global_template; }
    // Lists leftovers named "config.json.broken-*" beside the user file; the directory must
    // already exist or directory_iterator throws, and the order is unspecified, so tests check
    // only the count or a single entry.
    std::vector<fs::path> broken_copies() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(user_file().parent_path()))
            if (entry.path().filename().string().starts_with("config.json.broken-"))
                found.push_back(entry.path());
        return found;
    }

    TempDir dir;
};

// With no files at all, the constructor writes the defaults; the default "zelto" backend string
// reads back as Backend::KELVANE.
TEST_F(ConfigManagerTest, CreatesDefaultFileWithOwnerOnlyMode) {
    ConfigManager store(paths());
    EXPECT_EQ(read_text(user_file()), DEFAULT_FILE);
    EXPECT_EQ(mode_of(user_file()), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(store.get_backend(), Backend::KELVANE);
    EXPECT_EQ(store.get_log_level(), LogLevel::INFO);
}

// The copy keeps the template's unknown "extra" key and its non-ASCII text but reformats them with
// four-space indentation; zelto's URL, absent from the template, still comes from the defaults in
// memory.
TEST_F(ConfigManagerTest, CopiesTemplateWithUnknownKeysAndOwnerOnlyMode) {
    write_text(template_file(),
               R"({"backend":"openai","openai":{"base_url":"http://m/v1","model":"qwen"},)"
               R"("extra":{"keep":"我"}})");
    // Giving the template 0644 shows that the copy's 0600 is set by the manager rather than
    // inherited from the source.
    fs::permissions(template_file(), fs::perms(0644));
    ConfigManager store(paths());
    EXPECT_EQ(read_text(user_file()), R"({
    "backend": "openai",
    "openai": {
        "base_url": "http://m/v1",
        "model": "qwen"
    },
    "extra": {
        "keep": "我"
    }
})");
    EXPECT_EQ(mode_of(user_file()), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(store.get_backend(), Backend::OPENAI);
    EXPECT_EQ(store.get_base_url(), "http://m/v1");
    EXPECT_EQ(store.get_zelto_url(), "http://127.0.0.1:8002");
}

// An unparsable template is not copied; the user file gets the defaults instead.
TEST_F(ConfigManagerTest, DamagedTemplateFallsBackToDefaults) {
    write_text(template_file(), "{not json");
    ConfigManager store(paths());
    EXPECT_EQ(read_text(user_file()), DEFAULT_FILE);
}

// Each field falls back on its own, so one bad value does not discard the others: a missing
// backend reads as OPENAI, "framework" as OPENAI, "TRACE" as INFO, and a numeric zelto base_url as
// the default URL.
TEST_F(ConfigManagerTest, LenientReadingOfValues) {
    struct Case {
        const char* file;
        Backend backend;
        LogLevel level;
        std::string zelto_url;
    };
    const Case cases[] = {
        {R"({"log_level":"DEBUG"})", Backend::OPENAI, LogLevel::DEBUG, "http://127.0.0.1:8002"},
        {R"({"backend":"framework","log_level":"TRACE"})", Backend::OPENAI, LogLevel::INFO,
         "http://127.0.0.1:8002"},
        {R"({"backend":"zelto","zelto":{"api_key":"t"}})", Backend::KELVANE, LogLevel::INFO,
         "http://127.0.0.1:8002"},
        {R"({"backend":7,"log_level":["INFO"],"zelto":"x"})", Backend::OPENAI, LogLevel::INFO,
         "http://127.0.0.1:8002"},
        {R"({"backend":"zelto","zelto":{"base_url":42}})", Backend::KELVANE, LogLevel::INFO,
         "http://127.0.0.1:8002"},
        {R"({"backend":"zelto","zelto":{"base_url":"http://h:1"}})", Backend::KELVANE,
         LogLevel::INFO, "http://h:1"},
    };
    for (const auto& c : cases) {
        write_text(user_file(), c.file);
        ConfigManager store(paths());
        EXPECT_EQ(store.get_backend(), c.backend) << c.file;
        EXPECT_EQ(store.get_log_level(), c.level) << c.file;
        EXPECT_EQ(store.get_zelto_url(), c.zelto_url) << c.file;
        // Even when values were replaced in memory, the file keeps the exact bytes the case wrote.
        EXPECT_EQ(read_text(user_file()), c.file) << "loading must not rewrite the file";
    }
}

// A setter serializes the whole model, so "unknown" is lost and known keys that were absent, such
// as zelto.base_url, are filled in with defaults.
TEST_F(ConfigManagerTest, SetterRewritesWholeFileAndDropsUnknownKeys) {
    write_text(user_file(), R"({"backend":"zelto","unknown":1,"locale":""})");
    ConfigManager store(paths());
    store.set_locale("zh_CN");
    auto written = Json::parse(read_text(user_file()));
    EXPECT_EQ(written["locale"], "zh_CN");
    EXPECT_FALSE(written.contains("unknown"));
    EXPECT_EQ(written["zelto"]["base_url"], "http://127.0.0.1:8002");
    EXPECT_EQ(mode_of(user_file()), fs::perms::owner_read | fs::perms::owner_write);
    // A fresh manager reads the new locale from disk, not from the first instance's memory.
    EXPECT_EQ(ConfigManager(paths()).get_locale(), "zh_CN");
}

TEST_F(ConfigManagerTest, NonAsciiIsWrittenUnescaped) {
    ConfigManager store(paths());
    store.set_default_app("智能问答");
    EXPECT_NE(read_text(user_file()).find("\"default_app\": \"智能问答\""), std::string::npos);
}

// Loading a damaged file gives defaults in memory and leaves the file alone. The first save moves
// the damaged bytes to one owner-only broken copy, since they may hold a key. The second save
// finds valid JSON, so no further copy is made.
TEST_F(ConfigManagerTest, DamagedFileIsKeptBesideTheNewOne) {
    const std::string damaged = R"({"openai": {"api_key": "sk-secret")";
    write_text(user_file(), damaged);
    ConfigManager store(paths());
    EXPECT_EQ(store.get_backend(), Backend::KELVANE) << "defaults in memory";
    EXPECT_EQ(read_text(user_file()), damaged) << "loading leaves the damaged file alone";
    EXPECT_TRUE(broken_copies().empty());

    store.set_locale("en_US");
    auto copies = broken_copies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(read_text(copies[0]), damaged);
    EXPECT_EQ(mode_of(copies[0]), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(Json::parse(read_text(user_file()))["locale"], "en_US");

    store.set_locale("zh_CN");
    EXPECT_EQ(broken_copies().size(), 1u) << "only the damaged bytes are kept, once";
}

// The file has no backend, so it first reads as OPENAI. Validation writes every absent key,
// including backend "zelto", so the backend then reads as KELVANE. It returns true because the
// file changed.
TEST_F(ConfigManagerTest, ValidateAddsMissingKeysAndKeepsPresentOnes) {
    write_text(user_file(), R"({"log_level":"INFO","zelto":{"api_key":7}})");
    ConfigManager store(paths());
    EXPECT_EQ(store.get_backend(), Backend::OPENAI);
    EXPECT_TRUE(store.validate_and_update_config());
    EXPECT_EQ(store.get_backend(), Backend::KELVANE);
    auto written = Json::parse(read_text(user_file()));
    EXPECT_EQ(written["backend"], "zelto");
    EXPECT_EQ(written["log_level"], "INFO");
    EXPECT_EQ(written["locale"], "");
    EXPECT_EQ(written["zelto"]["base_url"], "http://127.0.0.1:8002");
    EXPECT_EQ(written["openai"]["model"], "");
}

// A complete file with an extra key "mine" makes validation return false and leaves every byte in
// place, so unknown keys survive here, unlike with setters.
TEST_F(ConfigManagerTest, ValidateLeavesCompleteFileByteForByte) {
    const std::string complete = R"({"backend":"openai","openai":{"base_url":"","model":"",)"
                                 R"("api_key":""},"zelto":{"base_url":"u","api_key":"",)"
                                 R"("default_app":"","llm_chat":""},"log_level":"ERROR",)"
                                 R"("locale":"","mine":true})";
    write_text(user_file(), complete);
    ConfigManager store(paths());
    EXPECT_FALSE(store.validate_and_update_config());
    EXPECT_EQ(read_text(user_file()), complete);
}

// Unparsable input is replaced by exactly the default file, and its bytes are kept in a single
// broken copy.
TEST_F(ConfigManagerTest, ValidateResetsDamagedFileAndKeepsItsBytes) {
    write_text(user_file(), "[1, 2");
    ConfigManager store(paths());
    EXPECT_TRUE(store.validate_and_update_config());
    EXPECT_EQ(read_text(user_file()), DEFAULT_FILE);
    auto copies = broken_copies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(read_text(copies[0]), "[1, 2");
}

// The template takes the user's non-key values, such as the OpenAI base URL, but both api_key
// fields are blanked and the file is written with 0644. The user's own file keeps the key.
// create_deployment_manager then reads the template path.
TEST_F(ConfigManagerTest, GlobalTemplateIsWorldReadableSoItHoldsNoSecret) {
    ConfigManager store(paths());
    store.set_zelto_key("secret-token");
    store.set_api_key("sk-model");
    store.set_base_url("http://llm.example/v1");
    ASSERT_TRUE(store.create_global_template());
    const std::string text = read_text(template_file());
    EXPECT_EQ(text.find("secret-token"), std::string::npos);
    EXPECT_EQ(text.find("sk-model"), std::string::npos);
    auto written = Json::parse(text);
    EXPECT_EQ(written["zelto"]["api_key"], "");
    EXPECT_EQ(written["openai"]["api_key"], "");
    EXPECT_EQ(written["openai"]["base_url"], "http://llm.example/v1");
    EXPECT_EQ(mode_of(template_file()), fs::perms(0644));
    EXPECT_EQ(ConfigManager(paths()).get_api_key(), "sk-model") << "the user's own file keeps it";

    auto deployment = ConfigManager::create_deployment_manager(paths());
    EXPECT_EQ(deployment.config_path(), template_file());
    EXPECT_EQ(deployment.get_base_url(), "http://llm.example/v1");
}

// Unlike the ordinary constructor, the deployment manager falls back to defaults without creating
// either file.
TEST_F(ConfigManagerTest, DeploymentManagerWithoutTemplateCreatesNoFile) {
    auto deployment = ConfigManager::create_deployment_manager(paths());
    EXPECT_EQ(deployment.get_backend(), Backend::KELVANE);
    EXPECT_FALSE(fs::exists(template_file()));
    EXPECT_FALSE(fs::exists(user_file()));
}

// The parent of the blocked path is a regular file, so neither the directory nor the temporary
// file can be created. The constructor throws filesystem_error, and the earlier user file is left
// unchanged.
TEST_F(ConfigManagerTest, WriteFailureReachesTheCallerAndKeepsTheFile) {
    ConfigManager store(paths());
    const std::string before = read_text(user_file());
    // A directory where the temporary file would go cannot be written even by root
    // when the parent path is a regular file.
    ConfigPaths blocked{dir / "file/config.json", dir / "t.json"};
    write_text(dir / "file", "x");
    EXPECT_THROW(ConfigManager{blocked}, fs::filesystem_error);
    EXPECT_EQ(read_text(user_file()), before);
}

// Reading follows the link. Saving writes the link's target, and the user path stays a link
// instead of being replaced by a regular file.
TEST_F(ConfigManagerTest, SetterWritesThroughASymbolicLink) {
    write_text(dir / "dotfiles/zelto.json", R"({"backend":"openai"})");
    fs::create_directories(user_file().parent_path());
    fs::create_symlink(dir / "dotfiles/zelto.json", user_file());
    ConfigManager store(paths());
    EXPECT_EQ(store.get_backend(), Backend::OPENAI);
    store.set_model("qwen");
    EXPECT_TRUE(fs::is_symlink(user_file()));
    EXPECT_EQ(Json::parse(read_text(dir / "dotfiles/zelto.json"))["openai"]["model"], "qwen");
}

// A 0400 file makes the setter throw filesystem_error whose text contains "cannot be written", and
// the file's bytes and mode are left as they were.
TEST_F(ConfigManagerTest, ReadOnlyFileIsNotReplaced) {
    const std::string before = R"({"backend":"openai"})";
    write_text(user_file(), before);
    fs::permissions(user_file(), fs::perms(0400));
    ConfigManager store(paths());
    try {
        store.set_model("qwen");
        ADD_FAILURE() << "a read-only file was written";
    } catch (const fs::filesystem_error& e) {
        EXPECT_NE(std::string(e.what()).find("cannot be written"), std::string::npos) << e.what();
    }
    EXPECT_EQ(read_text(user_file()), before);
    EXPECT_EQ(mode_of(user_file()), fs::perms(0400));
}

// None of these can be read as a configuration or kept aside: the defaults serve in
// memory, nothing waits or grows, and no write ever replaces what is there.
TEST_F(ConfigManagerTest, SomethingOtherThanAFileIsLeftAloneAndNeverWritten) {
    // Each make function creates a different kind of entry that is not a regular file at the user
    // path.
    const struct {
        const char* name;
        void (*make)(const fs::path&);
    } cases[] = {
        {"directory", [](const fs::path& p) { fs::create_directories(p); }},
        {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"link to an endless device",
         [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Recreating the directory for each case removes the previous case's entry and any broken
        // copies.
        fs::remove_all(user_file().parent_path());
        fs::create_directories(user_file().parent_path());
        c.make(user_file());
        // symlink_status records the link itself, so for the device case the test checks that the
        // link was neither followed nor replaced.
        const auto type = fs::symlink_status(user_file()).type();
        // The two-second bound catches an open that blocks on the FIFO, which has no writer, or a
        // read that never ends on the device.
        const auto started = std::chrono::steady_clock::now();
        ::testing::internal::CaptureStderr();
        ConfigManager store(paths());
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
        EXPECT_NE(err.find("is not a regular file"), std::string::npos) << err;
        EXPECT_EQ(store.get_backend(), Backend::KELVANE);
        // Both writing paths throw instead of replacing the entry, and the following checks
        // confirm that its type is unchanged and that no copy was made.
        EXPECT_THROW(store.set_locale("en_US"), fs::filesystem_error);
        EXPECT_THROW(store.validate_and_update_config(), fs::filesystem_error);
        EXPECT_EQ(fs::symlink_status(user_file()).type(), type);
        EXPECT_TRUE(broken_copies().empty());
    }
}

// Every place a key can live, each read the way the program reads it: no log line
// may show the key, however the reading goes.
TEST_F(ConfigManagerTest, NoLogLineShowsAKey) {
    // The canary goes into every key field and into the base URL's user part, so any log line
    // quoting a value would contain it.
    const std::string canary = "sk-CANARY-7f3a";
    const fs::path log_file = log::manager().current_log_file();
    const auto logged_before = fs::exists(log_file) ? fs::file_size(log_file) : 0;

    Json full = ConfigModel{}.to_dict();
    full["openai"]["api_key"] = canary;
    full["openai"]["base_url"] = "http://user:" + canary + "@models.example/v1";
    full["zelto"]["api_key"] = canary;
    const std::string whole = dump_config(full);
    // The text is cut just after the first canary, making invalid JSON whose error lies at the
    // key, where a message quoting nearby text would expose it.
    const std::string cut = whole.substr(0, whole.find(canary) + canary.size());

    write_text(template_file(), cut);
    { ConfigManager store(paths()); } // copies the broken template
    // Removing the user file lets the valid template be copied next, covering the normal copy path
    // as well.
    fs::remove(user_file());
    write_text(template_file(), whole);
    { ConfigManager store(paths()); }
    // A cut user file is reset through validate_and_update_config, and then a cut file with a
    // dangling key is replaced through a setter; together these cover both ways a damaged file is
    // kept aside.
    write_text(user_file(), cut);
    {
        ConfigManager store(paths());
        store.validate_and_update_config();
    }
    write_text(user_file(), cut + "\n  \"x\": ");
    {
        ConfigManager store(paths());
        store.set_locale("en_US");
    }
    auto logger = log::get_logger("config.test");
    // The request logger receives a URL that embeds the canary and a 401 status, and the plain
    // logger receives a bearer header, so both logging paths must hide it.
    log::log_api_request(logger, "POST", full["openai"]["base_url"].get<std::string>(), 401);
    logger->info("request headers: Authorization: Bearer {}", canary);

    // Only bytes appended since the test began are checked, so output from earlier tests does not
    // count.
    std::string logged = read_text(log_file).substr(logged_before);
    // The place of the error is all that is told: line 4 holds the cut URL.
    EXPECT_TRUE(std::regex_search(logged, std::regex(R"(at line 4, column \d+ of )"))) << logged;
    EXPECT_EQ(logged.find(canary), std::string::npos) << logged;
}

// In each of 100 rounds, two child processes load before either writes and then change different
// fields. Both changes must be on disk afterwards, so a save cannot simply write out a stale
// in-memory copy.
TEST_F(ConfigManagerTest, TwoProcessesSavingAtOnceKeepEachOthersChanges) {
    { ConfigManager store(paths()); }
    for (int round = 0; round < 100; ++round) {
        const std::string n = std::to_string(round);
        ASSERT_TRUE(testing::run_in_children(2, [&](int which) {
            ConfigManager store(paths()); // read before the other one wrote
            if (which == 0)
                store.set_locale("locale-" + n);
            else
                store.set_default_app("app-" + n);
        }));
        ConfigManager after(paths());
        ASSERT_EQ(after.get_locale(), "locale-" + n) << "round " << round;
        ASSERT_EQ(after.get_default_app(), "app-" + n) << "round " << round;
    }
}

// The second manager still holds the old model in memory when it saves. Afterwards it reports
// model-a, and the file has both changes, so a save rereads the file and applies only the field it
// changed.
TEST_F(ConfigManagerTest, AnInstanceSavingLaterKeepsWhatAnotherSavedMeanwhile) {
    ConfigManager first(paths());
    ConfigManager second(paths());
    first.set_model("model-a");
    second.set_api_key("key-b"); // second still holds the old model in memory
    EXPECT_EQ(second.get_model(), "model-a") << "a save brings the other's change in";
    ConfigManager after(paths());
    EXPECT_EQ(after.get_model(), "model-a");
    EXPECT_EQ(after.get_api_key(), "key-b");
}

// load creates no file. save reads the file as it is now, applies the callback, writes it with
// owner-only mode and returns the written model, which includes the other writer's model-a.
TEST_F(ConfigManagerTest, TheValueFormLoadsWithoutCreatingAndSavesOnlyItsChange) {
    EXPECT_EQ(load(paths()).zelto.base_url, ConfigModel{}.zelto.base_url);
    EXPECT_FALSE(fs::exists(user_file())) << "loading creates no file";

    ConfigManager other(paths());
    other.set_model("model-a"); // another writer, after nothing was loaded by save's caller
    const ConfigModel written = save(paths(), [](ConfigModel& record) {
        record.zelto.default_app = "app-1";
        record.locale = "zh_CN";
    });
    EXPECT_EQ(written.openai.model, "model-a");
    const ConfigModel after = load(paths());
    EXPECT_EQ(after.openai.model, "model-a");
    EXPECT_EQ(after.zelto.default_app, "app-1");
    EXPECT_EQ(after.locale, "zh_CN");
    EXPECT_EQ(mode_of(user_file()), fs::perms::owner_read | fs::perms::owner_write);
}

// A link to a file that the same user owns is written through, and the user path remains a link.
TEST_F(ConfigManagerTest, ALinkToTheUsersOwnFileIsWrittenThrough) {
    const fs::path dotfiles = dir / "dotfiles" / "config.json";
    write_text(dotfiles, DEFAULT_FILE);
    fs::create_directories(user_file().parent_path());
    fs::create_symlink(dotfiles, user_file());
    ConfigManager(paths()).set_locale("zh_CN");
    EXPECT_TRUE(fs::is_symlink(user_file()));
    EXPECT_NE(read_text(dotfiles).find("zh_CN"), std::string::npos);
}

// Changing the link's owner with lchown needs root. The target's values are read, but neither the
// setter nor validation writes to the target, and the link stays in place.
TEST_F(ConfigManagerTest, ALinkOfAnotherUserIsReadButNeverWritten) {
    if (::geteuid() != 0) GTEST_SKIP() << "a link of another user needs root";
    const fs::path victim = dir / "victim";
    write_text(victim, R"({"locale": "en_US", "log_level": "WARNING"})");
    fs::create_directories(user_file().parent_path());
    fs::create_symlink(victim, user_file());
    ASSERT_EQ(::lchown(user_file().c_str(), 65534, 65534), 0);
    const std::string before = read_text(victim);
    {
        ConfigManager store(paths());
        EXPECT_EQ(store.get_locale(), "en_US") << "it is read";
        EXPECT_EQ(store.get_log_level(), LogLevel::WARNING);
        store.set_locale("zh_CN");
        store.validate_and_update_config(); // would add the missing keys
    }
    EXPECT_EQ(read_text(victim), before);
    EXPECT_TRUE(fs::is_symlink(user_file()));
}

TEST(ConfigParseErrorPlace, NamesTheLineAndColumnOfTheOffendingByte) {
    struct Case {
        std::string text;
        std::size_t line, column;
    };
    const std::vector<Case> cases = {
        {"]\n\n\n", 1, 1}, // the first byte, with line breaks after it
        {"{\n  \"a\": 1,\n}\n", 3, 1},
        {"{\"a\": tru", 1, 10}, // the end of the input, where the literal should go on
        {"\n\n{", 3, 2}, // the end of the input
        {"", 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // If parsing unexpectedly succeeds, byte stays 0; ADD_FAILURE reports it, and the place is
        // still computed.
        std::size_t byte = 0;
        try {
            (void)Json::parse(c.text);
            ADD_FAILURE() << "parsed";
        } catch (const Json::parse_error& e) {
            byte = e.byte;
        }
        const auto error = parse_error_at("config.json", c.text, byte);
        EXPECT_EQ(error.line(), c.line);
        EXPECT_EQ(error.column(), c.column);
    }
}

} // namespace
} // namespace zelto::config
