#include "config/manager.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace zelto::config {
namespace {
namespace fs = std::filesystem;
using testing::mode_of;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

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
    "log_level": "DEBUG",
    "locale": ""
})";

class ConfigManagerTest : public ::testing::Test {
protected:
    ConfigPaths paths() const {
        return {dir / ".config/zelto/config.json", dir / "etc/config-template.json"};
    }
    fs::path user_file() const { return paths().user_file; }
    fs::path template_file() const { return paths().global_template; }
    std::vector<fs::path> broken_copies() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(user_file().parent_path()))
            if (entry.path().filename().string().starts_with("config.json.broken-"))
                found.push_back(entry.path());
        return found;
    }

    TempDir dir;
};

TEST_F(ConfigManagerTest, CreatesDefaultFileWithOwnerOnlyMode) {
    ConfigManager store(paths());
    EXPECT_EQ(read_text(user_file()), DEFAULT_FILE);
    EXPECT_EQ(mode_of(user_file()), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(store.get_backend(), Backend::KELVANE);
    EXPECT_EQ(store.get_log_level(), LogLevel::DEBUG);
}

TEST_F(ConfigManagerTest, CopiesTemplateWithUnknownKeysAndOwnerOnlyMode) {
    write_text(template_file(),
               R"({"backend":"openai","openai":{"base_url":"http://m/v1","model":"qwen"},)"
               R"("extra":{"keep":"我"}})");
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

TEST_F(ConfigManagerTest, DamagedTemplateFallsBackToDefaults) {
    write_text(template_file(), "{not json");
    ConfigManager store(paths());
    EXPECT_EQ(read_text(user_file()), DEFAULT_FILE);
}

TEST_F(ConfigManagerTest, LenientReadingOfValues) {
    struct Case {
        const char* file;
        Backend backend;
        LogLevel level;
        std::string zelto_url;
    };
    const Case cases[] = {
        {R"({"log_level":"INFO"})", Backend::OPENAI, LogLevel::INFO, "http://127.0.0.1:8002"},
        {R"({"backend":"framework","log_level":"TRACE"})", Backend::OPENAI, LogLevel::DEBUG,
         "http://127.0.0.1:8002"},
        {R"({"backend":"zelto","zelto":{"api_key":"t"}})", Backend::KELVANE, LogLevel::DEBUG,
         "http://127.0.0.1:8002"},
        {R"({"backend":7,"log_level":["INFO"],"zelto":"x"})", Backend::OPENAI, LogLevel::DEBUG,
         "http://127.0.0.1:8002"},
        {R"({"backend":"zelto","zelto":{"base_url":42}})", Backend::KELVANE, LogLevel::DEBUG,
         "http://127.0.0.1:8002"},
        {R"({"backend":"zelto","zelto":{"base_url":"http://h:1"}})", Backend::KELVANE,
         LogLevel::DEBUG, "http://h:1"},
    };
    for (const auto& c : cases) {
        write_text(user_file(), c.file);
        ConfigManager store(paths());
        EXPECT_EQ(store.get_backend(), c.backend) << c.file;
        EXPECT_EQ(store.get_log_level(), c.level) << c.file;
        EXPECT_EQ(store.get_zelto_url(), c.zelto_url) << c.file;
        EXPECT_EQ(read_text(user_file()), c.file) << "loading must not rewrite the file";
    }
}

TEST_F(ConfigManagerTest, SetterRewritesWholeFileAndDropsUnknownKeys) {
    write_text(user_file(), R"({"backend":"zelto","unknown":1,"locale":""})");
    ConfigManager store(paths());
    store.set_locale("zh_CN");
    auto written = Json::parse(read_text(user_file()));
    EXPECT_EQ(written["locale"], "zh_CN");
    EXPECT_FALSE(written.contains("unknown"));
    EXPECT_EQ(written["zelto"]["base_url"], "http://127.0.0.1:8002");
    EXPECT_EQ(mode_of(user_file()), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(ConfigManager(paths()).get_locale(), "zh_CN");
}

TEST_F(ConfigManagerTest, NonAsciiIsWrittenUnescaped) {
    ConfigManager store(paths());
    store.set_default_app("智能问答");
    EXPECT_NE(read_text(user_file()).find("\"default_app\": \"智能问答\""), std::string::npos);
}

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

TEST_F(ConfigManagerTest, ValidateResetsDamagedFileAndKeepsItsBytes) {
    write_text(user_file(), "[1, 2");
    ConfigManager store(paths());
    EXPECT_TRUE(store.validate_and_update_config());
    EXPECT_EQ(read_text(user_file()), DEFAULT_FILE);
    auto copies = broken_copies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(read_text(copies[0]), "[1, 2");
}

TEST_F(ConfigManagerTest, GlobalTemplateHasNoTokenAndIsWorldReadable) {
    ConfigManager store(paths());
    store.set_zelto_key("secret-token");
    store.set_api_key("sk-model");
    ASSERT_TRUE(store.create_global_template());
    auto written = Json::parse(read_text(template_file()));
    EXPECT_EQ(written["zelto"]["api_key"], "");
    EXPECT_EQ(written["openai"]["api_key"], "sk-model");
    EXPECT_EQ(mode_of(template_file()), fs::perms(0644));

    auto deployment = ConfigManager::create_deployment_manager(paths());
    EXPECT_EQ(deployment.config_path(), template_file());
    EXPECT_EQ(deployment.get_api_key(), "sk-model");
}

TEST_F(ConfigManagerTest, DeploymentManagerWithoutTemplateCreatesNoFile) {
    auto deployment = ConfigManager::create_deployment_manager(paths());
    EXPECT_EQ(deployment.get_backend(), Backend::KELVANE);
    EXPECT_FALSE(fs::exists(template_file()));
    EXPECT_FALSE(fs::exists(user_file()));
}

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

} // namespace
} // namespace zelto::config
