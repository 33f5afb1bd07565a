/*
 * Tests TextField, an input that edits a string the caller owns and shows whatever that string
 * holds at each render, and Form, which puts labelled rows under one label column, shows an
 * optional error under a field and passes Tab over rows that cannot take the focus. type sends one
 * event for each character through the component. The fixtures keep the bound strings and indices
 * as members, so tests can set them directly and then draw or send keys.
 */
#include "support/events.hpp"
#include "support/screen.hpp"
#include "ui/choice.hpp"
#include "ui/form.hpp"
#include "ui/terminal_input.hpp"
#include "ui/text_field.hpp"

#include <ftxui/component/component.hpp>
#include <ftxui/component/event.hpp>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace zelto::ui {
namespace {

using ftxui::Event;
using testing::draw;
using testing::rows_of;

// The events come from testing::typed. Whether each one is handled is ignored, so checks go on the
// bound string instead.
void type(const ftxui::Component& component, const std::string& text) {
    for (const auto& key : testing::typed(text))
        component->OnEvent(key);
}

TEST(TextFieldTest, EditsReachTheCallerAndTheCallersValueIsShown) {
    std::string url = "http://old";
    int changes = 0;
    int submits = 0;
    auto field = TextField(
        &url,
        {.label = "Base URL:", .on_change = [&] { ++changes; }, .on_submit = [&] { ++submits; }});
    EXPECT_EQ(rows_of(draw(field->Render(), 30, 1))[0], "Base URL: http://old");
    // Typing starts with the cursor at the end of the initial value, and each character calls
    // on_change once: two characters, two changes.
    type(field, "er");
    EXPECT_EQ(url, "http://older");
    EXPECT_EQ(changes, 2);

    url = "https://new"; // set by the program: shown, and edits go on from its end
    EXPECT_EQ(rows_of(draw(field->Render(), 30, 1))[0], "Base URL: https://new");
    // After the program replaced the value, the cursor stands at the end of the new value, so the
    // typed text is appended to it.
    type(field, "/v1");
    EXPECT_EQ(url, "https://new/v1");

    EXPECT_TRUE(field->OnEvent(Event::ArrowLeft));
    EXPECT_TRUE(field->OnEvent(Event::Return));
    EXPECT_EQ(submits, 1);
    // Two plus three typed characters make five changes. ArrowLeft and Return are handled but call
    // only on_submit, and it is called once.
    EXPECT_EQ(changes, 5); // moving the cursor and submitting change nothing
}

TEST(TextFieldTest, APasteIsOneEditOnOneLine) {
    std::string value;
    int changes = 0;
    auto field = TextField(&value, {.on_change = [&] { ++changes; }});
    // The whole paste is one edit and one change: the newline becomes a space and the escape
    // sequence is dropped.
    EXPECT_TRUE(field->OnEvent(paste_event("sk-abc\n\x1B[31mdef")));
    EXPECT_EQ(value, "sk-abc def");
    EXPECT_EQ(changes, 1);
}

TEST(TextFieldTest, MaskedFieldsNeverShowTheSecret) {
    std::string key = "sk-secret";
    auto field = TextField(&key, {.label = "API Key:", .masked = true});
    const auto row = rows_of(draw(field->Render(), 30, 1))[0];
    EXPECT_EQ(row.find("secret"), std::string::npos);
    // The mask shows one dot per character: "sk-secret" has nine characters, giving nine dots.
    EXPECT_EQ(row, "API Key: •••••••••");
}

TEST(TextFieldTest, LabelsAlignInTheirCellWithWideCharacters) {
    std::string model;
    auto right = TextField(&model, {.label = "模型:",
                                    .label_width = 8,
                                    .label_align = LabelAlign::Right,
                                    .placeholder = "模型名称，可选"});
    // "模型:" takes five columns (two wide characters and a colon), so right alignment in an
    // 8-column cell puts three spaces before it. The placeholder shows because the value is empty.
    EXPECT_EQ(rows_of(draw(right->Render(), 30, 1))[0], "   模型: 模型名称，可选");
    auto narrow = TextField(&model, {.label = "模型:", .width = 4});
    auto screen = draw(ftxui::hbox({narrow->Render(), ftxui::text("|")}), 30, 1);
    // With width 4 the field keeps four columns even when empty: the label, a one-column gap and
    // four blank columns come before the bar.
    EXPECT_EQ(rows_of(screen)[0], "模型:     |");
}

TEST(TextFieldTest, TheFocusedInputIsInvertedAndAWaitingOneUnderlined) {
    std::string first;
    std::string second;
    auto form = Form({{"A:", TextField(&first)}, {"B:", TextField(&second)}});
    auto screen = draw(form->Render(), 20, 2);
    // Column 5 lies inside the input area of both rows, after the "A:" or "B:" label and its gap.
    // The first field has the focus at the start.
    EXPECT_TRUE(screen.PixelAt(5, 0).inverted);
    EXPECT_FALSE(screen.PixelAt(5, 1).inverted);
    EXPECT_TRUE(screen.PixelAt(5, 1).underlined);
    EXPECT_TRUE(screen.PixelAt(0, 0).bold); // the label of the row being edited
    EXPECT_FALSE(screen.PixelAt(0, 1).bold);
}

struct FormFixture : ::testing::Test {
    std::string url;
    std::string key;
    std::string status = "未验证";
    std::string url_error;
    std::vector<std::string> providers = {"OpenAI", "Ollama"};
    int provider = 0;
    // The status row holds a plain Renderer, which cannot take the focus, and only the URL row is
    // given an error string.
    ftxui::Component form = Form({
        {"服务 URL:", TextField(&url), &url_error},
        {"访问令牌:", TextField(&key, {.masked = true})},
        {"验证状态:", ftxui::Renderer([this] { return ftxui::text(status); })},
        {"Provider:", RadioChoice(&providers, &provider)},
    });
};

TEST_F(FormFixture, LabelsStandInAColumnAsWideAsTheWidestOne) {
    url = "http://h:8002";
    // Each label is 9 columns wide ("服务 URL:" is 4+1+4), so every value starts at column 10. The
    // empty masked key shows nothing after its label.
    EXPECT_EQ(rows_of(draw(form->Render(), 40, 4)),
              (std::vector<std::string>{"服务 URL: http://h:8002", "访问令牌:", "验证状态: 未验证",
                                        "Provider: (•) OpenAI  ( ) Ollama"}));
}

TEST_F(FormFixture, AnErrorStandsUnderItsFieldWrappedAndMadeSafe) {
    url_error = "URL \x1B[2Jmust start with http:// or https://";
    auto rows = rows_of(draw(form->Render(), 30, 6));
    ASSERT_GE(rows.size(), 4u);
    EXPECT_EQ(rows[1], "          URL must start with");
    EXPECT_EQ(rows[2], "          http:// or https://");
    EXPECT_EQ(rows[3], "访问令牌:");
    auto screen = draw(form->Render(), 30, 6);
    // The error is drawn in red.
    EXPECT_EQ(screen.PixelAt(10, 1).foreground_color, ftxui::Color(ftxui::Color::Red));

    url_error.clear();
    // An empty error takes no row, so the next field moves up under the URL row.
    EXPECT_EQ(rows_of(draw(form->Render(), 30, 6))[1], "访问令牌:");
}

TEST_F(FormFixture, TabPassesOverRowsThatCannotTakeTheFocus) {
    // Trace: "a" goes to the URL field. Tab moves to the key field, which gets "b". The next Tab
    // skips the status row to the provider choice, where Right picks index 1. The last Tab wraps
    // to the URL field, which gets "c".
    type(form, "a");
    ASSERT_TRUE(form->OnEvent(Event::Tab));
    type(form, "b");
    ASSERT_TRUE(form->OnEvent(Event::Tab)); // over the status row to the provider choice
    EXPECT_TRUE(form->OnEvent(Event::ArrowRight));
    ASSERT_TRUE(form->OnEvent(Event::Tab)); // wraps to the first field
    type(form, "c");
    EXPECT_EQ(url, "ac");
    EXPECT_EQ(key, "b");
    EXPECT_EQ(provider, 1);
}

TEST_F(FormFixture, RowGapsSeparateTheRows) {
    // row_gap adds one blank row between rows.
    auto spaced = Form({{"a:", TextField(&url)}, {"b:", TextField(&key)}}, {.row_gap = 1});
    url = "1";
    key = "2";
    EXPECT_EQ(rows_of(draw(spaced->Render(), 10, 3)),
              (std::vector<std::string>{"a: 1", "", "b: 2"}));
}

} // namespace
} // namespace zelto::ui
