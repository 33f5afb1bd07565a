// Normalisation of the MCP centre's descriptions and the application list, and the agent
// metadata written as YAML.
#include "services/deployment/agent_records.hpp"
#include "services/deployment/metadata_yaml.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <yaml.h>

namespace zelto::services::deployment {
namespace {

// A YAML document as JSON: quoted scalars are texts, plain ones booleans, integers or texts.
Json parse_yaml(const std::string& text) {
    // The parser reads events one by one from the in-memory text. The recursive node lambda turns
    // the event that opens a node into JSON and pulls further events for the contents of sequences
    // and mappings, so when it returns the parser stands just past that node's end event.
    yaml_parser_t parser;
    yaml_parser_initialize(&parser);
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
    // Declared as a std::function before its body is assigned, so the lambda can call itself for
    // nested sequences and mappings.
    std::function<Json(yaml_event_t&)> node;
    auto next = [&]() {
        yaml_event_t event;
        // A libyaml parse error becomes an exception, so metadata that is not YAML fails the test
        // instead of yielding half-read events.
        if (!yaml_parser_parse(&parser, &event)) throw std::runtime_error("not YAML");
        return event;
    };
    node = [&](yaml_event_t& event) -> Json {
        Json value;
        if (event.type == YAML_SCALAR_EVENT) {
            std::string scalar(reinterpret_cast<char*>(event.data.scalar.value),
                               event.data.scalar.length);
            // Only plain scalars get a type. A quoted "true" or "5" stays text, and the round-trip
            // test relies on this to show that texts were written quoted. Plain scalars made only
            // of digits and minus signs become integers: 5 gives 5, while 1.0 contains a dot and
            // stays the text "1.0".
            if (event.data.scalar.style != YAML_PLAIN_SCALAR_STYLE)
                value = scalar;
            else if (scalar == "true" || scalar == "false")
                value = scalar == "true";
            else if (!scalar.empty() &&
                     scalar.find_first_not_of("-0123456789") == std::string::npos)
                value = std::stol(scalar);
            else
                value = scalar;
        } else if (event.type == YAML_SEQUENCE_START_EVENT) {
            value = Json::array();
            // Nested collections consume their own end events inside node, so this loop stops only
            // at the end of this sequence.
            for (auto item = next(); item.type != YAML_SEQUENCE_END_EVENT; item = next()) {
                value.push_back(node(item));
                yaml_event_delete(&item);
            }
        } else if (event.type == YAML_MAPPING_START_EVENT) {
            value = Json::object();
            // Each key is read as a scalar event's text, and the event after it is the value; a
            // repeated key keeps its last value.
            for (auto key = next(); key.type != YAML_MAPPING_END_EVENT; key = next()) {
                std::string name(reinterpret_cast<char*>(key.data.scalar.value),
                                 key.data.scalar.length);
                auto item = next();
                value[name] = node(item);
                yaml_event_delete(&item);
                yaml_event_delete(&key);
            }
        }
        return value;
    };
    Json document;
    // Stream and document start and end events are skipped and only node-opening events are
    // converted. With several documents the last one wins; an empty stream returns a null Json.
    for (auto event = next(); event.type != YAML_STREAM_END_EVENT; event = next()) {
        if (event.type == YAML_SCALAR_EVENT || event.type == YAML_MAPPING_START_EVENT ||
            event.type == YAML_SEQUENCE_START_EVENT)
            document = node(event);
        yaml_event_delete(&event);
    }
    yaml_parser_delete(&parser);
    return document;
}

// Each case gives a label, a server description and the full normalised object. Together they show
// that the eight known keys come first in a fixed order, that extras such as "extra" follow them,
// and that wrongly typed values fall back to their defaults.
TEST(McpServerNormalisation, FillsDefaultsAndFixesTypes) {
    // Traced values: "auto_install":0 beside "autoInstall":true yields false, and auto_install
    // itself is dropped from the output. " 90 " is trimmed to 90, 12.9 is cut to 12, an empty text
    // gives false, and [0] leaves the default true.
    const struct {
        const char* name;
        const char* server;
        const char* expected;
    } cases[] = {
        {"empty gets every default", "{}",
         R"({"env":{},"autoApprove":[],"autoInstall":true,"timeout":60,"url":"",
             "disabled":false,"description":"","headers":{}})"},
        {"own values win, extras follow", R"({"url":"http://x","extra":1,"env":{"A":"1"}})",
         R"({"env":{"A":"1"},"autoApprove":[],"autoInstall":true,"timeout":60,"url":"http://x",
             "disabled":false,"description":"","headers":{},"extra":1})"},
        {"wrong types", R"({"autoApprove":"all","env":[1],"headers":"h","timeout":"abc"})",
         R"({"env":{},"autoApprove":[],"autoInstall":true,"timeout":60,"url":"",
             "disabled":false,"description":"","headers":{}})"},
        {"auto_install 0 replaces autoInstall", R"({"auto_install":0,"autoInstall":true})",
         R"({"env":{},"autoApprove":[],"autoInstall":false,"timeout":60,"url":"",
             "disabled":false,"description":"","headers":{}})"},
        {"truth and numbers", R"({"autoInstall":"","timeout":" 90 "})",
         R"({"env":{},"autoApprove":[],"autoInstall":false,"timeout":90,"url":"",
             "disabled":false,"description":"","headers":{}})"},
        {"real timeout truncated", R"({"autoInstall":[0],"timeout":12.9})",
         R"({"env":{},"autoApprove":[],"autoInstall":true,"timeout":12,"url":"",
             "disabled":false,"description":"","headers":{}})"},
    };
    for (const auto& c : cases) {
        // The value is compared both as JSON and as its dump text, and c.name labels whichever
        // case fails.
        auto normalised = normalize_mcp_config(Json::parse(c.server));
        EXPECT_EQ(normalised, Json::parse(c.expected)) << c.name;
        // Key order is what the file shows.
        EXPECT_EQ(normalised.dump(), Json::parse(c.expected).dump()) << c.name;
    }
}

// Servers keep the order given in mcpServers ("b" before "a"). A non-object entry such as 5
// becomes an empty object. The overview falls back to the directory argument, and mcp_type
// defaults to "sse".
TEST(McpDescription, ServersFromMcpServersOrTheLegacyConfig) {
    auto two = McpConfig::from_json(
        Json::parse(R"({"mcpServers":{"b":{"url":"u"},"a":5},"name":"N"})"), "dir");
    ASSERT_EQ(two.mcp_servers.size(), 2u);
    EXPECT_EQ(two.mcp_servers[0].first, "b");
    EXPECT_EQ(two.mcp_servers[1].second, Json::object());
    EXPECT_EQ(two.name, "N");
    EXPECT_EQ(two.overview, "dir");
    EXPECT_EQ(two.mcp_type, "sse");

    // With an empty mcpServers and a non-empty legacy "config", one server named after the
    // directory is made; the next check shows an empty legacy config yields none.
    auto legacy = McpConfig::from_json(Json::parse(R"({"mcpServers":{},"config":{"x":1}})"), "dir");
    ASSERT_EQ(legacy.mcp_servers.size(), 1u);
    EXPECT_EQ(legacy.mcp_servers[0].first, "dir");

    EXPECT_TRUE(McpConfig::from_json(Json::parse(R"({"config":{}})"), "dir").mcp_servers.empty());
}

// Prefixes the entry with a [[applications]] header, parses the text as TOML and converts the
// first table. An empty entry gives an empty table, so every field takes its default.
AppConfig app_from(const std::string& entry) {
    auto document = toml::parse("[[applications]]\n" + entry);
    return AppConfig::from_toml(*document["applications"][0].as_table());
}

TEST(ApplicationEntry, ConversionRules) {
    using Questions = std::vector<std::string>;
    // Blank texts and non-texts are dropped, the rest are trimmed, and the list is cut to three:
    // 'a', ' ', 'b', 3, 'c', 'd', 'e' gives a, b, c. A single text under recommendedQuestions
    // becomes a one-item list, and an explicit empty first_questions takes precedence over
    // firstQuestions.
    EXPECT_EQ(app_from("first_questions = ['a', ' ', 'b', 3, 'c', 'd', 'e']\n").first_questions,
              (Questions{"a", "b", "c"}));
    EXPECT_EQ(app_from("recommendedQuestions = ' only '\n").first_questions, (Questions{"only"}));
    EXPECT_EQ(app_from("first_questions = []\nfirstQuestions = ['x']\n").first_questions,
              Questions{});

    // Texts are trimmed and matched without regard to case, so 'NO' and '0' give false while other
    // texts such as 'maybe' give true. Numbers give false only at zero, and a missing key gives
    // true.
    const std::pair<const char*, bool> published[] = {
        {"published = 'NO'", false},  {"published = ' yes '", true},
        {"published = '0'", false},   {"published = 'maybe'", true},
        {"published = 0", false},     {"published = 2.5", true},
        {"published = false", false}, {"", true},
    };
    for (auto [line, value] : published)
        EXPECT_EQ(app_from(std::string(line) + "\n").published, value) << line;

    // historyLen takes precedence over dialogRounds. A numeric text is parsed, a real number is
    // truncated (6.7 gives 6), and an unparsable or missing value gives 3.
    const std::pair<const char*, long> history[] = {
        {"historyLen = 7", 7},
        {"dialogRounds = 5", 5},
        {"historyLen = '4'", 4},
        {"historyLen = 'x'", 3},
        {"", 3},
        {"historyLen = 2\ndialogRounds = 9", 2},
        {"historyLen = 6.7", 6},
    };
    for (auto [line, value] : history)
        EXPECT_EQ(app_from(std::string(line) + "\n").history_len, value) << line;

    // When type and users are absent, visibility and authorizedUsers stand in for them.
    auto permission = app_from("permission = {visibility = 'private', authorizedUsers = ['u']}\n");
    EXPECT_EQ(permission.permission.type, "private");
    EXPECT_EQ(permission.permission.users, std::vector<std::string>{"u"});
    // An empty type and a non-text visibility both fall back to "public". A single text under
    // users yields no users, and a permission that is not a table also gives "public".
    auto typed = app_from("permission = {type = '', visibility = 3, users = 'u'}\n");
    EXPECT_EQ(typed.permission.type, "public");
    EXPECT_TRUE(typed.permission.users.empty());
    EXPECT_EQ(app_from("permission = 'x'\n").permission.type, "public");

    // mcpPath keeps only non-empty texts, and hashes keep only text values. links keep only tables
    // whose trimmed title is non-empty, so 'z' and the empty title are dropped. app_type defaults
    // to "agent".
    auto full =
        app_from("name = 'N'\nmcpPath = ['a', '', 3, 'b']\nhashes = {k = 'v', n = 1}\n"
                 "links = [{title = ' T ', url = 'u', x = 1}, {title = '', url = 'v'}, 'z']\n");
    EXPECT_EQ(full.mcp_path, (std::vector<std::string>{"a", "b"}));
    ASSERT_EQ(full.hashes.size(), 1u);
    EXPECT_EQ(full.hashes[0], (std::pair<std::string, std::string>{"k", "v"}));
    ASSERT_EQ(full.links.size(), 1u);
    EXPECT_EQ(full.links[0].title, "T");
    EXPECT_EQ(full.app_type, "agent");
    // Unlike recommendedQuestions, a single text for mcpPath is not turned into a list.
    EXPECT_TRUE(app_from("mcpPath = 'a'\n").mcp_path.empty());
}

// Each value is chosen to test the writer's quoting. It includes texts that plain YAML could read
// as a boolean, a null or a number ("yes", "null", "1.0"), an author with a colon, quotes, a
// newline and '#', a URL with '&' and '#', an item starting with "- ", and a non-ASCII name.
AppMetadata sample_metadata() {
    AppMetadata metadata;
    metadata.id = "11111111-2222-4333-8444-555555555555";
    metadata.name = "运维助手";
    metadata.description = "yes";
    metadata.author = "alice: \"admin\"\n#1";
    metadata.published = false;
    metadata.history_len = 5;
    metadata.mcp_service = {"svc", "null"};
    metadata.hashes = {{"k", "1.0"}};
    metadata.links = {{"Doc", "https://x/?a=1&b=#c"}};
    metadata.first_questions = {"- dash"};
    metadata.permission = {"private", {"u1"}};
    return metadata;
}

TEST(AgentMetadataYaml, ReadsBackAsTheSameDataWithTextsStayingTexts) {
    // parse_yaml types only plain scalars, so this equality shows that every text came back as
    // text; only published and history_len were written plain. The writer itself adds "type" and
    // "app_type".
    auto parsed = parse_yaml(metadata_yaml(sample_metadata()));
    EXPECT_EQ(parsed, Json::parse(R"({
        "type": "app", "id": "11111111-2222-4333-8444-555555555555", "name": "运维助手",
        "description": "yes", "author": "alice: \"admin\"\n#1", "app_type": "agent",
        "published": false, "history_len": 5, "mcp_service": ["svc", "null"],
        "hashes": {"k": "1.0"}, "links": [{"title": "Doc", "url": "https://x/?a=1&b=#c"}],
        "first_questions": ["- dash"], "permission": {"type": "private", "users": ["u1"]}})"));

    // For default-constructed metadata, the empty collections still read back as an empty list or
    // map rather than null.
    AppMetadata empty;
    auto defaults = parse_yaml(metadata_yaml(empty));
    EXPECT_EQ(defaults["mcp_service"], Json::array());
    EXPECT_EQ(defaults["hashes"], Json::object());
    EXPECT_EQ(defaults["permission"]["users"], Json::array());
}

TEST(AgentMetadataYaml, BlockStyleWithTheKeysInOrderAndNonAsciiAsIs) {
    const std::string text = metadata_yaml(sample_metadata());
    // Lines starting with neither a space nor a dash are top-level keys, and each key is the text
    // before the first colon.
    std::vector<std::string> top_keys;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != ' ' && line[0] != '-')
            top_keys.push_back(line.substr(0, line.find(':')));
    EXPECT_EQ(top_keys,
              (std::vector<std::string>{"type", "id", "name", "description", "author", "app_type",
                                        "published", "history_len", "mcp_service", "hashes",
                                        "links", "first_questions", "permission"}));
    // The non-ASCII name appears unescaped inside double quotes.
    EXPECT_NE(text.find("name: \"运维助手\""), std::string::npos) << text;
    EXPECT_NE(text.find("published: false"), std::string::npos);
    EXPECT_NE(text.find("- \"svc\""), std::string::npos);
    // No value in the sample contains a brace, so any '{' here could only come from flow style.
    EXPECT_EQ(text.find('{'), std::string::npos) << "no flow mappings when not empty";
}

// Names that merely start or end with dots are accepted. The empty name, "." and "..", names with
// a slash and names with an embedded NUL are refused. The NUL case is built with an explicit
// length because a C string would end at the NUL.
TEST(PathNames, RefuseWhatCouldLeaveTheDirectory) {
    for (const char* name : {"svc", "a.service", "..x", "x.."})
        EXPECT_TRUE(is_safe_path_name(name)) << name;
    for (const std::string& name :
         std::vector<std::string>{"", ".", "..", "a/b", "/abs", std::string("a\0b", 3)})
        EXPECT_FALSE(is_safe_path_name(name)) << name;
}

} // namespace
} // namespace zelto::services::deployment
