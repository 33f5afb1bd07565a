/*
 * Builds and walks the agent list without drawing. The constructor fixes the entry order and the
 * cursor once. set_dialog_height and the cursor moves each call adjust_view, which keeps the
 * cursor inside the window of visible_rows() entries starting at view_start_. rows() reads that
 * window into marked rows.
 */
#include "app/dialogs/agent_list.hpp"

#include "ui/sanitize.hpp"

#include <algorithm>

namespace zelto::app::dialogs {

AgentPair no_agent() {
    return {"", "智能问答"};
}

// Agents with an empty id are skipped, as are all entries with the current id once the current one
// has been placed second. Example: agents a, b, c with current b give no-agent, b, a, c and a
// cursor of 1. A current id not in the list leaves the cursor on the no-agent entry at 0.
AgentList::AgentList(const std::vector<AgentPair>& agents, std::optional<AgentPair> current)
    : current_(current.value_or(no_agent())) {
    entries_.push_back(no_agent());
    const std::string& current_id = current_.first;
    const bool current_listed =
        !current_id.empty() && std::any_of(agents.begin(), agents.end(), [&](const AgentPair& a) {
            return a.first == current_id;
        });
    if (current_listed) entries_.push_back(current_);
    for (const AgentPair& agent : agents) {
        if (agent.first.empty()) continue;
        if (current_listed && agent.first == current_id) continue;
        entries_.push_back(agent);
    }
    const auto found = std::find_if(entries_.begin(), entries_.end(),
                                    [&](const AgentPair& a) { return a.first == current_id; });
    cursor_ = found == entries_.end() ? 0 : static_cast<int>(found - entries_.begin());
    for (const AgentPair& entry : entries_)
        shown_.push_back(ui::display_name(entry.second));
    adjust_view();
}

void AgentList::set_dialog_height(std::optional<int> rows) {
    dialog_height_ = rows;
    adjust_view();
}

int AgentList::visible_rows() const {
    if (!dialog_height_) return DEFAULT_VISIBLE_ITEMS;
    // Example: a dialog of 30 rows with 8 entries gives min(16, 8) = 8. One of 16 rows gives
    // min(2, 8) = 2, which is raised to 3.
    const int count = static_cast<int>(entries_.size());
    // Clamped between the minimum and the number of entries; the minimum wins when the two
    // disagree.
    return std::max(MIN_VISIBLE_ITEMS, std::min(*dialog_height_ - CHROME_ROWS, count));
}

void AgentList::adjust_view() {
    const int count = static_cast<int>(entries_.size());
    const int visible = visible_rows();
    if (count <= visible) {
        view_start_ = 0;
        return;
    }
    // The window moves only as far as needed. Example: with 10 entries, 3 visible and view_start_
    // 2, a cursor moving to 5 gives 5 − 3 + 1 = 3. The clamp keeps the window within the list.
    if (cursor_ < view_start_) view_start_ = cursor_;
    if (cursor_ >= view_start_ + visible) view_start_ = cursor_ - visible + 1;
    view_start_ = std::clamp(view_start_, 0, count - visible);
}

bool AgentList::up() {
    if (cursor_ <= 0) return false;
    --cursor_;
    adjust_view();
    return true;
}

bool AgentList::down() {
    if (cursor_ + 1 >= static_cast<int>(entries_.size())) return false;
    ++cursor_;
    adjust_view();
    return true;
}

AgentPair AgentList::chosen() const {
    if (cursor_ < 0 || cursor_ >= static_cast<int>(entries_.size())) return no_agent();
    return entries_[static_cast<std::size_t>(cursor_)];
}

std::vector<AgentList::Row> AgentList::rows() const {
    std::vector<Row> rows;
    const int count = static_cast<int>(entries_.size());
    const int end = std::min(count, view_start_ + visible_rows());
    for (int i = view_start_; i < end; ++i) {
        const AgentPair& entry = entries_[static_cast<std::size_t>(i)];
        const std::string& name = shown_[static_cast<std::size_t>(i)];
        const bool cursor = i == cursor_;
        // The ✓ follows the current agent's id, not the cursor, so it stays put while the cursor
        // moves.
        const bool current = entry.first == current_.first;
        const bool none = entry.first.empty();
        if (cursor && current)
            rows.push_back({RowKind::CursorOnCurrent, "► ✓ ", name, none});
        else if (cursor)
            rows.push_back({RowKind::Cursor, "►   ", name, none});
        else if (current)
            rows.push_back({RowKind::Current, "  ✓ ", name, none});
        else
            rows.push_back({RowKind::Other, "    ", name, none});
    }
    if (rows.empty()) rows.push_back({RowKind::CursorOnCurrent, "► ✓ ", no_agent().second, true});
    return rows;
}

} // namespace zelto::app::dialogs
