// The agent list's order, cursor and visible window.
#include "app/dialogs/agent_list.hpp"

#include <gtest/gtest.h>

namespace zelto::app::dialogs {
namespace {

// Collects the id (first) of each entry in list order, so each case compares the order as a plain
// vector.
std::vector<std::string> ids(const AgentList& list) {
    std::vector<std::string> out;
    for (const auto& entry : list.entries())
        out.push_back(entry.first);
    return out;
}

TEST(AgentList, Reordering) {
    // Each case gives the agents as handed in, the current agent, the ids expected after
    // reordering and the index where the cursor starts.
    struct Case {
        const char* name;
        std::vector<AgentPair> given;
        std::optional<AgentPair> current;
        std::vector<std::string> expected_ids;
        int cursor;
    };
    // Across the cases the no-agent entry always comes first, even for an empty input, and any
    // given empty-id entry is dropped; a listed current agent moves to index 1 with the cursor on
    // it, otherwise the cursor stays at 0.
    const std::vector<Case> cases{
        {"empty list", {}, std::nullopt, {""}, 0},
        {"current third comes second",
         {{"", "智能问答"}, {"a", "A"}, {"b", "B"}, {"c", "C"}},
         AgentPair{"c", "C"},
         {"", "c", "a", "b"},
         1},
        {"current not listed is not added",
         {{"a", "A"}, {"b", "B"}},
         AgentPair{"x", "X"},
         {"", "a", "b"},
         0},
        {"empty ids dropped, duplicates of the current dropped",
         {{"", "other name"}, {"a", "A"}, {"c", "old"}, {"", ""}, {"c", "dup"}},
         AgentPair{"c", "C"},
         {"", "c", "a"},
         1},
        {"no current: cursor on the no-agent entry", {{"a", "A"}}, std::nullopt, {"", "a"}, 0},
    };
    for (const auto& c : cases) {
        AgentList list(c.given, c.current);
        EXPECT_EQ(ids(list), c.expected_ids) << c.name;
        EXPECT_EQ(list.cursor(), c.cursor) << c.name;
        // The first entry keeps the no-agent name even when the input held an empty-id entry with
        // another name.
        EXPECT_EQ(list.entries().front().second, "智能问答") << c.name;
    }
    // The current agent is shown as handed in, not as the list names it.
    AgentList list({{"c", "listed"}}, AgentPair{"c", "handed in"});
    EXPECT_EQ(list.entries()[1].second, "handed in");
}

TEST(AgentList, VisibleRows) {
    // It holds 19 agents; with the no-agent entry in front, a list made of all of them has 20
    // entries.
    std::vector<AgentPair> twenty;
    for (int i = 1; i < 20; ++i)
        twenty.push_back({"id" + std::to_string(i), "agent " + std::to_string(i)});
    struct Case {
        std::size_t agents;
        std::optional<int> height;
        int expected;
    };
    // Expectations follow the height minus 14, raised to at least three and otherwise capped by
    // the entry count: 4 agents make 5 entries, and height 40 would give 26, so 5.
    const std::vector<Case> cases{
        {19, std::nullopt, 5}, // unmeasured
        {19, 20, 6},           // 20 - 14
        {19, 10, 3},           // at least three
        {1, 30, 3},            // three wins over the two entries
        {4, 40, 5},            // no more than the entries
    };
    for (const auto& c : cases) {
        std::vector<AgentPair> given(twenty.begin(), twenty.begin() + c.agents);
        AgentList list(given, std::nullopt);
        list.set_dialog_height(c.height);
        EXPECT_EQ(list.visible_rows(), c.expected)
            << c.agents << " agents, height " << c.height.value_or(-1);
    }
}

TEST(AgentList, CursorScrollsTheViewOneRowAtATimeAndStopsAtTheEnds) {
    std::vector<AgentPair> given;
    for (int i = 1; i < 20; ++i)
        given.push_back({"id" + std::to_string(i), "agent " + std::to_string(i)});
    AgentList list(given, std::nullopt); // 20 entries
    list.set_dialog_height(20);          // 6 rows
    EXPECT_FALSE(list.up());
    // Five steps reach index 5, the sixth and last row of the six-row view, so the view has not
    // moved yet.
    for (int i = 1; i <= 5; ++i)
        ASSERT_TRUE(list.down());
    EXPECT_EQ(list.view_start(), 0); // the sixth row is still visible
    // Each further step pushes the view one row: after 14 more the cursor is at 19 and the view
    // starts at 14, showing entries 14 to 19.
    for (int i = 1; i <= 14; ++i) {
        ASSERT_TRUE(list.down());
        EXPECT_EQ(list.view_start(), i);
    }
    // At the last entry down() reports false and moves nothing.
    EXPECT_FALSE(list.down());
    EXPECT_EQ(list.cursor(), 19);
    EXPECT_EQ(list.view_start(), 14); // never later than the fifteenth entry
    EXPECT_EQ(list.chosen().first, "id19");
    // Going back up moves the view only once the cursor leaves it at the top.
    for (int i = 0; i < 5; ++i)
        list.up();
    // Five steps up take the cursor from 19 to 14, the view's top row, so the view stays; the
    // sixth step moves it to 13.
    EXPECT_EQ(list.view_start(), 14);
    list.up();
    EXPECT_EQ(list.view_start(), 13);
}

TEST(AgentList, RowMarkers) {
    // The marker has four columns: the cursor arrow, a space, a check for the current agent, a
    // space; the cursor starts on the current agent, so row 1 shows both.
    AgentList list({{"a", "A [x]"}, {"b", "B"}}, AgentPair{"a", "A [x]"});
    auto rows = list.rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].marker, "    ");
    EXPECT_TRUE(rows[0].no_agent);
    EXPECT_EQ(rows[1].marker, "► ✓ ");
    EXPECT_EQ(rows[1].name, "A [x]");
    EXPECT_EQ(rows[2].marker, "    ");
    // One step down separates the two marks, and kind tells the current row from the cursor row.
    list.down();
    rows = list.rows();
    EXPECT_EQ(rows[1].marker, "  ✓ ");
    EXPECT_EQ(rows[1].kind, AgentList::RowKind::Current);
    EXPECT_EQ(rows[2].marker, "►   ");
    EXPECT_EQ(rows[2].kind, AgentList::RowKind::Cursor);
}

TEST(AgentList, HugeOrHostileNamesAreShownCutAndSafeButChosenWhole) {
    std::vector<AgentPair> agents;
    // Sixteen names of 1 << 20 bytes each, then one name carrying a bidi override and an escape
    // sequence.
    for (int i = 0; i < 16; ++i)
        agents.push_back({"id-" + std::to_string(i), std::string(std::size_t{1} << 20, 'a')});
    agents.push_back({"evil", "ops\u202E\x1b]52;c;ZXZpbA==\x07"});
    AgentList list(agents, std::nullopt);
    // Seventeen steps down put the cursor on the last entry, so the window of rows includes it.
    for (int i = 0; i < 17; ++i)
        list.down();
    for (const auto& row : list.rows()) {
        // Whatever a name holds, its row keeps it within 360 bytes.
        EXPECT_LE(row.name.size(), std::size_t{3} * 120) << "cut when it arrived";
        EXPECT_EQ(row.name.find('\x1b'), std::string::npos);
        EXPECT_EQ(row.name.find("\u202E"), std::string::npos);
    }
    // The override character and the whole escape sequence are dropped, leaving only the readable
    // text.
    EXPECT_EQ(list.rows().back().name, "ops");
    EXPECT_EQ(list.chosen().first, "evil") << "the choice keeps the server's values";
    EXPECT_EQ(list.chosen().second, agents.back().second);
}

} // namespace
} // namespace zelto::app::dialogs
