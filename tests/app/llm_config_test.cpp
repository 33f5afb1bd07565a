// The model administration tool's record and its two forms on a fixed screen: what the form
// record becomes on the wire, what Save refuses (with the reason under the field), and what
// the default-model form offers and returns.
#include "app/llm_config/default_model_screen.hpp"
#include "app/llm_config/editable_model.hpp"
#include "app/llm_config/model_edit_screen.hpp"
#include "app/llm_config/model_list_screen.hpp"
#include "i18n/manager.hpp"
#include "support/screen.hpp"
#include "support/true_colour_shell.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <ftxui/component/component.hpp>
#include <ftxui/component/event.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zelto::app::llm_config {
namespace {

namespace asio = boost::asio;
using backend::Json;
using backend::LLMType;
using ftxui::Event;
using i18n::_;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(EditableModelConfig, ExtraDataIsAbsentWhenTheTextHoldsNothingOrNoJson) {
    struct Case {
        std::string text;
        std::optional<Json> expected;
    } cases[] = {
        {"{}", std::nullopt},      {"[]", std::nullopt},        {"\"\"", std::nullopt},
        {"0", std::nullopt},       {"false", std::nullopt},     {"null", std::nullopt},
        {"", std::nullopt},        {"{not json", std::nullopt}, {"{\"a\": 1}", Json{{"a", 1}}},
        {"[0]", Json::array({0})}, {"0.5", Json(0.5)},          {"true", Json(true)},
    };
    // Empty containers, an empty string, zero, false, null, blank text and broken text all give no
    // extra data. Non-empty containers, 0.5 and true are kept. The API body carries extraData
    // exactly when the value is present.
    for (const auto& c : cases) {
        EditableModelConfig record;
        record.extra_data_json = c.text;
        EXPECT_EQ(record.get_extra_data(), c.expected) << c.text;
        EXPECT_EQ(record.to_tessal_config().to_api_dict().contains("extraData"),
                  c.expected.has_value())
            << c.text;
    }
}

TEST(EditableModelConfig, ValidationAcceptsBlankAndValidJsonAndGivesTheParsersMessage) {
    EditableModelConfig record;
    // Blank and space-only texts are accepted just as valid JSON is.
    for (const char* valid : {"", "   ", "{}", "{\"temperature\": 0.2}"}) {
        record.extra_data_json = valid;
        EXPECT_TRUE(record.validate_extra_data_json().first) << valid;
    }
    record.extra_data_json = "{\"a\": }";
    const auto [valid, message] = record.validate_extra_data_json();
    EXPECT_FALSE(valid);
    // The message comes from the JSON parser, whose exception text contains "parse error".
    EXPECT_THAT(message, HasSubstr("parse error"));
}

TEST(EditableModelConfig, TheConfigurationSentCarriesTheFormsValues) {
    EditableModelConfig record;
    record.llm_id = "qwen";
    record.llm_description = "Qwen";
    record.has_chat = false;
    record.has_thinking = true;
    record.has_embedding = true;
    record.provider = backend::LLMProvider::OLLAMA;
    record.base_url = "http://localhost:11434/v1";
    record.api_key = "sk-1";
    record.ctx_length = 32000;
    record.max_tokens = 4096;
    const Json body = record.to_tessal_config().to_api_dict();
    EXPECT_EQ(body["id"], "qwen");
    EXPECT_EQ(body["provider"], "ollama");
    // has_chat is false, so "chat" is left out. The other types follow capability order, not the
    // order in which they were set.
    EXPECT_EQ(body["llmType"], Json::array({"embedding", "thinking"})) << "in capability order";
    EXPECT_EQ(body["ctxLength"], 32000);
    EXPECT_EQ(body["maxTokens"], 4096);
    EXPECT_FALSE(body.contains("modelName")) << "an empty name is left out";

    EditableModelConfig unnamed;
    // A record whose id was never set sends no id.
    EXPECT_FALSE(unnamed.to_tessal_config().id.has_value());
}

// A listed model that has no max_tokens, used where the form must fall back to defaults.
backend::ModelInfo listed_model() {
    return {.model_name = "qwen2.5:7b",
            .llm_id = "qwen",
            .llm_description = "Local Qwen",
            .llm_type = {LLMType::CHAT, LLMType::VISION},
            .max_tokens = std::nullopt};
}

TEST(EditableModelConfig, AModelWhoseConfigurationCouldNotBeReadKeepsTheListsFields) {
    // With no configuration, the fields from the list are kept and everything else takes defaults:
    // an empty URL and key, the default lengths, and "{}" as extra data.
    const auto record = EditableModelConfig::from_model_info(listed_model(), std::nullopt);
    EXPECT_FALSE(record.is_new);
    EXPECT_EQ(record.llm_id, "qwen");
    EXPECT_EQ(record.llm_description, "Local Qwen");
    EXPECT_EQ(record.model_name, "qwen2.5:7b");
    EXPECT_EQ(record.get_llm_types(), (std::vector{LLMType::CHAT, LLMType::VISION}));
    EXPECT_EQ(record.provider, backend::LLMProvider::OPENAI);
    EXPECT_EQ(record.base_url, "");
    EXPECT_EQ(record.api_key, "");
    EXPECT_EQ(record.ctx_length, DEFAULT_LLM_CTX_LENGTH);
    EXPECT_EQ(record.max_tokens, DEFAULT_MAX_TOKENS);
    EXPECT_EQ(record.extra_data_json, "{}");
}

TEST(EditableModelConfig, TheConfigurationOverridesTheListAndItsExtraDataIsIndented) {
    backend::LLMConfig config;
    config.provider = backend::LLMProvider::TEI;
    config.base_url = "http://tei:8080";
    config.api_key = "k";
    config.ctx_length = 8192;
    config.max_tokens = 512;
    config.model_name = "";
    config.extra_data = Json{{"名字", "值"}};
    const auto record = EditableModelConfig::from_model_info(listed_model(), config);
    EXPECT_EQ(record.provider, backend::LLMProvider::TEI);
    EXPECT_EQ(record.base_url, "http://tei:8080");
    EXPECT_EQ(record.ctx_length, 8192);
    EXPECT_EQ(record.max_tokens, 512);
    // An empty configured name does not replace the model name from the list.
    EXPECT_EQ(record.model_name, "qwen2.5:7b") << "an empty configured name keeps the list's";
    // Extra data is dumped with a two-space indent, and non-ASCII text is left unescaped.
    EXPECT_EQ(record.extra_data_json, "{\n  \"名字\": \"值\"\n}");
}

TEST(EditableModelConfig, HostileTextInTheExtraDataShowsAsEscapesAndStaysTheSameJson) {
    backend::LLMConfig config;
    const Json hostile = {{"note", "abc\u202Eexe\u200B\x7f\xc2\x85 名字"}, {"tag", "\U000E0041"}};
    config.extra_data = hostile;
    const auto record = EditableModelConfig::from_model_info(listed_model(), config);
    for (const char* hidden : {"\u202E", "\u200B", "\x7f", "\xc2\x85", "\U000E0041"})
        EXPECT_EQ(record.extra_data_json.find(hidden), std::string::npos) << record.extra_data_json;
    EXPECT_NE(record.extra_data_json.find("\\u202e"), std::string::npos);
    EXPECT_NE(record.extra_data_json.find("名字"), std::string::npos) << "other text stays readable";
    EXPECT_EQ(record.get_extra_data(), hostile) << "saving sends the same data back";
}

TEST(EditableModelConfig, ADeletionRequestNamesTheIdAfterItsPrefix) {
    // Only a record built by deletion_request names a deletion target. An ordinary record with the
    // same id gives nullopt, so setting an id alone never deletes.
    EXPECT_EQ(deletion_target(deletion_request("gpt-4o")), "gpt-4o");
    EditableModelConfig record;
    record.llm_id = "gpt-4o";
    EXPECT_EQ(deletion_target(record), std::nullopt);
}

TEST(ModelForm, WholeNumbersAndJsonStatus) {
    // whole_number trims spaces and accepts a sign. Trailing letters, empty text and decimals give
    // nullopt.
    const std::pair<const char*, std::optional<long>> numbers[] = {{"42", 42},
                                                                   {" 128000 ", 128000},
                                                                   {"-5", -5},
                                                                   {"abc", std::nullopt},
                                                                   {"12abc", std::nullopt},
                                                                   {"", std::nullopt},
                                                                   {"1.5", std::nullopt}};
    for (const auto& [text, expected] : numbers)
        EXPECT_EQ(whole_number(text), expected) << text;

    // Blank text gives the note about null with no error, valid JSON gives the check mark, and
    // broken JSON gives a cross with the error flag set.
    EXPECT_EQ(json_status("  "), std::make_pair(_("空（将使用 null）"), false));
    EXPECT_EQ(json_status("{\"a\": 1}"), std::make_pair(_("✓ JSON 格式正确"), false));
    const auto [text, error] = json_status("{");
    EXPECT_TRUE(error);
    EXPECT_THAT(text, HasSubstr("✗"));
}

TEST(ModelListItem, ShowsTheIdAndTheCapabilitiesOrUnknown) {
    const auto sheet = ui::Stylesheet::defaults();
    auto row = [&](const backend::ModelInfo& model) {
        // One list item is drawn at 50×3, and the second returned row carries its id and
        // capabilities.
        return testing::rows_of(testing::draw(ModelListItem(model, false, sheet), 50, 3));
    };
    auto shown = row(listed_model());
    ASSERT_EQ(shown.size(), 2u) << "three rows high, the line in the middle";
    EXPECT_THAT(shown[1], HasSubstr("qwen"));
    EXPECT_THAT(shown[1], HasSubstr("[chat, vision]"));
    // A model with only a name that holds an escape sequence: the name is shown in place of the
    // id, and the escape byte is not drawn.
    backend::ModelInfo bare{.model_name = "raw\x1b[31m"};
    shown = row(bare);
    EXPECT_THAT(shown[1], HasSubstr("[unknown]"));
    EXPECT_THAT(shown[1], HasSubstr("raw")) << "the name stands in for a missing id";
    EXPECT_THAT(shown[1], Not(HasSubstr("\x1b")));
}

// A form on the shell, driven by keys as the UI loop would deliver them.
template <class T> struct FormFixture : ::testing::Test {
    // Each fixture has its own loop and shell. result holds what the form closed with, and it
    // stays empty on cancel.
    asio::io_context io;
    Shell shell{io, testing::true_colour_shell_options()};
    std::optional<T> result;
    bool closed = false;

    FormFixture() {
        shell.set_main_screen(ftxui::Renderer([] { return ftxui::text("main"); }));
    }

    // This coroutine stores the form's optional result and then marks it closed.
    static asio::awaitable<void> await(Shell& shell,
                                       std::function<ftxui::Component(Dismiss<T>)> make,
                                       std::optional<T>* result, bool* closed) {
        *result = co_await shell.show<T>(std::move(make), ui::Placement::Full);
        *closed = true;
    }
    void open(std::function<ftxui::Component(Dismiss<T>)> make) {
        shell.start(await(shell, std::move(make), &result, &closed));
        // One turn right after starting draws the form before any key is sent.
        turn();
    }
    void turn() {
        // poll runs the ready handlers without blocking, and restart clears the stopped state so
        // the next poll works.
        io.poll();
        io.restart();
    }
    void key(const Event& event) {
        // Keys are posted and then run, just as in the list tests.
        asio::post(io, [this, event] { shell.root()->OnEvent(event); });
        turn();
    }
    void keys(const Event& event, int times) {
        for (int i = 0; i < times; ++i)
            key(event);
    }
    void type(const std::string& text) {
        for (char c : text)
            key(Event::Character(c));
    }
    std::string shown(int width = 120, int height = 60) {
        std::string all;
        for (const auto& row :
             testing::rows_of(testing::draw(shell.root()->Render(), width, height)))
            all += row + "\n";
        return all;
    }
};

using ModelEditFixture = FormFixture<EditableModelConfig>;

// From the id field: description, five check boxes, provider, endpoint, key, name, the two
// lengths and the JSON editor come before Save.
constexpr int TABS_TO_SAVE = 14;
// Eleven tabs from the id field reach the context length field, and the remaining three (14 − 11)
// reach Save.
constexpr int TABS_TO_CONTEXT_LENGTH = 11;

TEST_F(ModelEditFixture, SaveRefusesAnEmptyIdAndANonNumberWithTheReasonUnderTheField) {
    open([this](Dismiss<EditableModelConfig> done) {
        return ModelEditScreen(shell, EditableModelConfig{}, std::move(done));
    });
    EXPECT_THAT(shown(), HasSubstr(_("新建模型")));
    EXPECT_THAT(shown(), Not(HasSubstr(_("删除")))) << "nothing to delete in a new model";
    // Save is reached with the id still empty.
    keys(Event::Tab, TABS_TO_SAVE);
    key(Event::Return);
    EXPECT_FALSE(closed);
    const std::string refused = shown();
    const auto id_row = refused.find(_("模型 ID:"));
    ASSERT_NE(id_row, std::string::npos);
    // The slice from the id label to the description label must hold the empty-id reason, which
    // places it under the id field.
    EXPECT_THAT(refused.substr(id_row, refused.find(_("描述:")) - id_row),
                HasSubstr(_("模型 ID 不能为空")))
        << "the reason stands under the id";

    // From Save, two tabs wrap past Cancel to the id field.
    keys(Event::Tab, 2); // round to the id field: Cancel, then the first field
    type("m1");
    keys(Event::Tab, TABS_TO_CONTEXT_LENGTH);
    keys(Event::Backspace, 10);
    // Ten backspaces and then "abc": whatever is left of the prefilled number, the field is not a
    // whole number.
    type("abc");
    keys(Event::Tab, TABS_TO_SAVE - TABS_TO_CONTEXT_LENGTH);
    key(Event::Return);
    EXPECT_FALSE(closed) << "a length that is no number is not saved";
    // Under the fields; the notifications say the same over the corner.
    const std::string screen = shown();
    // under() returns the drawn row that follows the row holding the label.
    const auto under = [&](const std::string& label) {
        const auto at = screen.find(label);
        const auto line = screen.find('\n', at) + 1;
        return screen.substr(line, screen.find('\n', line) - line);
    };
    EXPECT_THAT(under(_("上下文长度:")), HasSubstr(_("上下文长度必须是整数")));
    EXPECT_THAT(under(_("模型 ID:")), Not(HasSubstr(_("模型 ID 不能为空"))))
        << "the id error went away";
}

TEST_F(ModelEditFixture, InvalidJsonIsShownAsTypedAndNotSaved) {
    EditableModelConfig record = EditableModelConfig::from_model_info(listed_model(), std::nullopt);
    open([this, record](Dismiss<EditableModelConfig> done) {
        return ModelEditScreen(shell, record, std::move(done));
    });
    EXPECT_THAT(shown(), HasSubstr(_("编辑模型: {id}", {{"id", "qwen"}})));
    EXPECT_THAT(shown(), HasSubstr(_("✓ JSON 格式正确")));
    // Thirteen tabs reach the JSON editor, one field before Save.
    keys(Event::Tab, TABS_TO_SAVE - 1); // the JSON editor
    type("x");
    // One extra character breaks the JSON, and the status turns to a cross at once.
    EXPECT_THAT(shown(), HasSubstr("✗"));
    key(Event::Tab);
    // Save with invalid JSON leaves the form open.
    key(Event::Return);
    EXPECT_FALSE(closed);
}

TEST_F(ModelEditFixture, SaveClosesWithTheTrimmedValuesAndDeleteWithARequest) {
    EditableModelConfig record = EditableModelConfig::from_model_info(listed_model(), std::nullopt);
    record.llm_description = "  spaced  ";
    open([this, record](Dismiss<EditableModelConfig> done) {
        return ModelEditScreen(shell, record, std::move(done));
    });
    keys(Event::Tab, TABS_TO_SAVE);
    key(Event::Return);
    ASSERT_TRUE(closed);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->llm_id, "qwen");
    // The description is trimmed when the form saves.
    EXPECT_EQ(result->llm_description, "spaced");
    EXPECT_EQ(result->ctx_length, DEFAULT_LLM_CTX_LENGTH);
    EXPECT_EQ(result->get_llm_types(), (std::vector{LLMType::CHAT, LLMType::VISION}));

    closed = false;
    open([this, record](Dismiss<EditableModelConfig> done) {
        return ModelEditScreen(shell, record, std::move(done));
    });
    // The new screen starts in the id field, so this text changes the id.
    type("renamed"); // edits are ignored by a deletion
    // One tab past Save reaches Delete, which only an existing model shows. The result names the
    // original id, so the typing above has no effect.
    keys(Event::Tab, TABS_TO_SAVE + 1);
    key(Event::Return);
    ASSERT_TRUE(closed);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(deletion_target(*result), "qwen");
}

TEST_F(ModelEditFixture, EscapeCancels) {
    open([this](Dismiss<EditableModelConfig> done) {
        return ModelEditScreen(shell, EditableModelConfig{}, std::move(done));
    });
    key(Event::Escape);
    EXPECT_TRUE(closed);
    // Escape closes the form with no result.
    EXPECT_FALSE(result.has_value());
}

using DefaultModelFixture = FormFixture<backend::LLMGlobalSetting>;

// Three models, one for each capability: chat, embedding and function.
std::vector<backend::ModelInfo> server_models() {
    return {{.model_name = "a", .llm_id = "chatty", .llm_type = {LLMType::CHAT}},
            {.model_name = "b", .llm_id = "embedder", .llm_type = {LLMType::EMBEDDING}},
            {.model_name = "c", .llm_id = "caller", .llm_type = {LLMType::FUNCTION}}};
}

TEST_F(DefaultModelFixture, OffersModelsByCapabilityAndReturnsTheChoice) {
    open([this](Dismiss<backend::LLMGlobalSetting> done) {
        return DefaultModelScreen(shell, server_models(), std::move(done));
    });
    const auto rows = testing::rows_of(testing::draw(shell.root()->Render(), 100, 40));
    auto row_of = [&](const std::string& needle) {
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].find(needle) != std::string::npos) return static_cast<int>(i);
        return -1;
    };
    const int embedding_label = row_of(_("Embedding 模型:"));
    ASSERT_NE(embedding_label, -1) << shown();
    EXPECT_LT(row_of("chatty"), embedding_label);
    EXPECT_LT(row_of("caller"), embedding_label);
    // The function list offers both the chat and the function model, while only the embedding
    // model is offered below its label.
    EXPECT_GT(row_of("embedder"), embedding_label) << "only embedding models below";

    // Nothing is chosen at first, so one ArrowDown selects the first offered model.
    key(Event::ArrowDown); // function: chatty
    key(Event::Tab);       // embedding stays unset
    key(Event::Tab);
    key(Event::Return);
    ASSERT_TRUE(closed);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->function_llm, "chatty");
    EXPECT_EQ(result->embedding_llm, std::nullopt);
    // The embedding model was left unset, so only functionLLM is sent.
    EXPECT_EQ(result->to_api_dict(), Json({{"functionLLM", "chatty"}}));
}

TEST_F(DefaultModelFixture, NothingChosenSendsAnEmptyObject) {
    open([this](Dismiss<backend::LLMGlobalSetting> done) {
        return DefaultModelScreen(shell, server_models(), std::move(done));
    });
    // With nothing chosen, two tabs reach Save, and the result turns into an empty object.
    keys(Event::Tab, 2);
    key(Event::Return);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->to_api_dict(), Json::object());
}

} // namespace
} // namespace zelto::app::llm_config
