// The update repository and the configuration template: pure text in, text out.
#include "platform/toml.hpp"
#include "services/deployment/repository.hpp"
#include "services/deployment/resources.hpp"

#include <gtest/gtest.h>

namespace zelto::services::deployment {
namespace {

// parse_vrak_repo reads only a section headed exactly [VRAK]. Spaces around the header and around
// each line are trimmed, key names are case-sensitive, and the value is everything after the first
// '='. A later baseurl replaces an earlier one. There is no result without a baseurl, and the gpg
// key is optional.
TEST(VrakRepository, ReadsTheVrakSectionOnly) {
    const struct {
        const char* name;
        const char* text;
        std::optional<std::string> base_url;
        std::optional<std::string> key;
    } cases[] = {
        {"section with key",
         "[OS]\nbaseurl=http://os/\n[VRAK]\nbaseurl = ignored\nbaseurl=http://r/VRAK/main/x/\n"
         "gpgkey=http://r/KEY\n",
         "http://r/VRAK/main/x/", "http://r/KEY"},
        {"without key", "  [VRAK]  \n  baseurl=http://r/VRAK/x  \n", "http://r/VRAK/x", {}},
        {"last base URL wins", "[VRAK]\nbaseurl=http://a\nbaseurl=http://b\n", "http://b", {}},
        {"other section only", "[vrak]\nbaseurl=http://a\n[OS]\nbaseurl=http://b\n", {}, {}},
        {"no base URL", "[VRAK]\ngpgkey=http://k\n", {}, {}},
        {"keys are case-sensitive", "[VRAK]\nBaseURL=http://a\n", {}, {}},
        {"value after the first equals sign",
         "[VRAK]\nbaseurl=http://a/?x=1\n",
         "http://a/?x=1",
         {}},
    };
    for (const auto& c : cases) {
        auto source = parse_vrak_repo(c.text);
        ASSERT_EQ(source.has_value(), c.base_url.has_value()) << c.name;
        // A case that expects no base URL has been fully checked by the has_value comparison above
        // it.
        if (!source) continue;
        EXPECT_EQ(source->base_url, *c.base_url) << c.name;
        EXPECT_EQ(source->gpg_key, c.key) << c.name;
    }
}

TEST(VrakRepository, DerivesTheUpdateUrl) {
    const std::pair<std::string, std::string> cases[] = {
        {"https://m/Tarnix/VRAK/main/x86_64/", "https://m/Tarnix/VRAK/update/main/x86_64/"},
        {"https://m/Tarnix/VRAK/x86_64/", "https://m/Tarnix/VRAK/update/x86_64/"},
        {"https://m/VRAK/main/a/VRAK/main/", "https://m/VRAK/update/main/a/VRAK/update/main/"},
        {"https://m/VRAK/a/VRAK/b", "https://m/VRAK/update/a/VRAK/update/b"},
        {"https://m/other/", "https://m/other/"},
    };
    for (const auto& [base, update] : cases)
        EXPECT_EQ(update_repo_url(base), update) << base;
}

// The section name, name, metadata_expire and enabled lines are always present. With a key it
// writes gpgcheck=1 and a gpgkey line; without one it writes gpgcheck=0 and no key line.
TEST(VrakRepository, WritesTheKeyLineOnlyWithAKey) {
    EXPECT_EQ(update_repo_file({"http://r/VRAK/x/", "http://r/KEY"}),
              "[update-VRAK]\nname=update-VRAK\nbaseurl=http://r/VRAK/update/x/\n"
              "metadata_expire=1h\nenabled=1\ngpgcheck=1\ngpgkey=http://r/KEY\n");
    EXPECT_EQ(update_repo_file({"http://r/VRAK/x/", std::nullopt}),
              "[update-VRAK]\nname=update-VRAK\nbaseurl=http://r/VRAK/update/x/\n"
              "metadata_expire=1h\nenabled=1\ngpgcheck=0\n");
}

TEST(ConfigTemplate, SetsOnlyTheFastapiDomain) {
    const struct {
        const char* name;
        const char* text;
        std::optional<std::string> domain;
    } cases[] = {
        {"with fastapi", "# kept?\n[fastapi]\ndomain = \"0.0.0.0\"\nport = 8002\n[deploy]\nx = 1\n",
         "127.0.0.1"},
        {"fastapi without domain", "[fastapi]\nport = 8002\n", "127.0.0.1"},
        {"without fastapi", "[deploy]\ndata_dir = \"/var/lib/kelvane\"\nlist = [1, 2]\n", {}},
        {"fastapi is not a table", "fastapi = \"x\"\n", {}},
    };
    for (const auto& c : cases) {
        // The expected document is the parse of the input with only the domain replaced.
        // Whole-document equality then proves that every other key kept its value.
        const auto before = toml::parse(c.text);
        const auto after = toml::parse(DeploymentResourceManager::update_toml_values(c.text));
        EXPECT_EQ(after["fastapi"]["domain"].value<std::string>(), c.domain) << c.name;
        // Everything else keeps its value.
        auto expected = before;
        // Applies only to cases that expect a domain, where fastapi is a table, so as_table() is
        // not null there.
        if (c.domain) expected["fastapi"].as_table()->insert_or_assign("domain", *c.domain);
        EXPECT_EQ(after, expected) << c.name;
    }
}

// Malformed TOML raises TomlFormatError, and a template path that does not exist raises
// std::runtime_error.
TEST(ConfigTemplate, RefusesTextThatIsNotToml) {
    EXPECT_THROW(DeploymentResourceManager::update_toml_values("[fastapi\ndomain="),
                 TomlFormatError);
    EXPECT_THROW(DeploymentResourceManager::get_template_content("/nonexistent/config.toml"),
                 std::runtime_error);
}

} // namespace
} // namespace zelto::services::deployment
