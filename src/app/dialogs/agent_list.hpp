#pragma once

// The list behind the agent selection dialog, without drawing: the order of the entries, the
// number of rows that fit, the cursor and the first visible row.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zelto::app::dialogs {

// (agent id, display name); the empty id is the no-agent choice.
using AgentPair = std::pair<std::string, std::string>;

// The no-agent choice: plain questions, no agent.
AgentPair no_agent();

class AgentList {
public:
    static constexpr int MIN_VISIBLE_ITEMS = 3;
    static constexpr int DEFAULT_VISIBLE_ITEMS = 5;
    // Rows of the dialog that are not list rows: title, help and the spacing around them.
    static constexpr int CHROME_ROWS = 14;

    // The no-agent entry first, then the current agent (as handed in) when the list has its
    // id, then the other entries in their order. The cursor starts on the current agent.
    AgentList(const std::vector<AgentPair>& agents, std::optional<AgentPair> current);

    const std::vector<AgentPair>& entries() const { return entries_; }
    const AgentPair& current() const { return current_; }
    int cursor() const { return cursor_; }
    int view_start() const { return view_start_; }

    // The dialog's height in rows, or none before it has been measured.
    void set_dialog_height(std::optional<int> rows);
    int visible_rows() const;

    // Move the cursor one entry, never past either end; false when it could not move.
    bool up();
    bool down();
    // The entry under the cursor; the no-agent choice when the cursor is outside the list.
    AgentPair chosen() const;

    enum class RowKind { CursorOnCurrent, Cursor, Current, Other };
    struct Row {
        RowKind kind;
        std::string marker; // four columns
        std::string name;
        bool no_agent = false; // the program's own entry, whose name is translated
    };
    // The visible rows, from view_start().
    std::vector<Row> rows() const;

private:
    void adjust_view();

    std::vector<AgentPair> entries_;
    // The entries' names as shown, made safe and cut once (ui::display_name): the server
    // chose them, and measuring a huge one at every frame made each key slow.
    std::vector<std::string> shown_;
    AgentPair current_;
    std::optional<int> dialog_height_;
    int cursor_ = 0;
    int view_start_ = 0;
};

} // namespace zelto::app::dialogs
