/*
 * Draws AgentList as an ftxui modal. Each frame, Render asks for the screen height, hands it to
 * the list less a margin, and draws the list's rows. OnEvent moves the list's cursor, or calls
 * done_ with the chosen entry or with nothing.
 */
#include "app/dialogs/agent_selection.hpp"

#include "i18n/manager.hpp"
#include "ui/sanitize.hpp"

#include <ftxui/component/event.hpp>
#include <ftxui/dom/elements.hpp>

namespace zelto::app::dialogs {

using namespace ftxui;
using i18n::_;

namespace {

// Rows of the screen around the dialog.
constexpr int SCREEN_MARGIN_ROWS = 4;

// The cursor row is white on green when it is also the current agent, and white on blue otherwise.
// The current agent alone gets light green text; all other rows are plain white.
Decorator row_colours(AgentList::RowKind kind) {
    switch (kind) {
    case AgentList::RowKind::CursorOnCurrent:
        return color(Color::White) | bgcolor(Color::Green);
    case AgentList::RowKind::Cursor:
        return color(Color::White) | bgcolor(Color::Blue);
    case AgentList::RowKind::Current:
        return color(Color::GreenLight);
    case AgentList::RowKind::Other:
        break;
    }
    return color(Color::White);
}

class AgentSelectionImpl : public ComponentBase {
public:
    AgentSelectionImpl(std::vector<AgentPair> agents, Dismiss<AgentPair> done,
                       std::optional<AgentPair> current,
                       std::function<std::optional<int>()> screen_rows, const ui::Stylesheet& sheet)
        : list_(agents, std::move(current))
        , done_(std::move(done))
        , screen_rows_(std::move(screen_rows))
        , dialog_(sheet.lookup("agent-dialog"))
        , title_(sheet.lookup("agent-dialog-title"))
        , help_(sheet.lookup("agent-dialog-help")) {}

    const AgentList& list() const { return list_; }
    bool Focusable() const override { return true; }

    // Up and Down are consumed even at an end of the list, where the move does nothing. Any other
    // key returns false and is left to other components.
    bool OnEvent(Event event) override {
        if (event == Event::Escape) {
            done_(std::nullopt);
            return true;
        }
        if (event == Event::Return) {
            done_(list_.chosen());
            return true;
        }
        if (event == Event::ArrowUp) {
            list_.up();
            return true;
        }
        if (event == Event::ArrowDown) {
            list_.down();
            return true;
        }
        return false;
    }

    Element Render() override {
        // The dialog may take the screen's height but for a margin.
        std::optional<int> rows = screen_rows_ ? screen_rows_() : std::nullopt;
        list_.set_dialog_height(rows ? std::optional<int>(*rows - SCREEN_MARGIN_ROWS)
                                     : std::nullopt);

        Elements lines;
        for (const AgentList::Row& row : list_.rows()) {
            // The no-agent entry carries the program's own name for it, translated; agents'
            // names are the server's and shown as they are, made safe.
            const std::string name = row.no_agent ? _("智能问答") : row.name;
            lines.push_back(hbox({text(row.marker), text(ui::sanitize_for_terminal(name)),
                                  filler()}) |
                            row_colours(row.kind));
        }
        // Blank lines pad the list up to visible_rows(), which can exceed the entry count (the
        // minimum of 3, or 5 before a height is known), so the dialog keeps that height.
        const int visible = list_.visible_rows();
        while (static_cast<int>(lines.size()) < visible)
            lines.push_back(text(""));

        Element body = vbox({
                           text(""),
                           title_.apply(text(_("OS 智能助手"))) | hcenter,
                           text(""),
                           vbox(std::move(lines)),
                           text(""),
                           help_.apply(text(_("使用上下键选择，回车确认，ESC取消 | ✓ 表示当前选中"))) |
                               hcenter,
                       }) |
                       size(WIDTH, GREATER_THAN, 50);
        return dialog_.apply(body);
    }

private:
    AgentList list_;
    Dismiss<AgentPair> done_;
    std::function<std::optional<int>()> screen_rows_;
    ui::Style dialog_, title_, help_;
};

} // namespace

Component AgentSelectionDialog(std::vector<AgentPair> agents, Dismiss<AgentPair> done,
                               std::optional<AgentPair> current,
                               std::function<std::optional<int>()> screen_rows,
                               const ui::Stylesheet& sheet) {
    return std::make_shared<AgentSelectionImpl>(std::move(agents), std::move(done),
                                                std::move(current), std::move(screen_rows), sheet);
}

} // namespace zelto::app::dialogs
