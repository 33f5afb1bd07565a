/*
 * Shows a titled list of error messages with one OK button. `ErrorMessageScreen` builds it, and
 * `done` is called once, with no value, when OK or Escape closes it.
 */
#include "app/init/error_screen.hpp"

#include "i18n/manager.hpp"
#include "ui/button.hpp"
#include "ui/sanitize.hpp"

#include <ftxui/component/component.hpp>
#include <ftxui/component/event.hpp>
#include <ftxui/dom/elements.hpp>

namespace zelto::app::init {

using namespace ftxui;
using i18n::_;

namespace {

constexpr int MAX_MESSAGE_ROWS = 20;
constexpr int MAX_WIDTH = 80;

class ErrorScreen : public ComponentBase {
public:
    ErrorScreen(std::string title, std::vector<std::string> messages, Dismiss<std::monostate> done,
                const ui::Stylesheet& sheet)
        : title_(title.empty() ? _("错误") : std::move(title))
        , messages_(std::move(messages))
        , done_(std::move(done))
        , box_style_(sheet.lookup("error-dialog"))
        , title_style_(sheet.lookup({}, {"error-title"})) {
        ok_ = ui::styled_button(sheet, _("确定"), [this] { close(); }, "ok", {"primary"});
        Add(ok_);
    }

    bool OnEvent(Event event) override {
        if (event == Event::Escape) {
            close();
            return true;
        }
        return ComponentBase::OnEvent(event);
    }

    Element Render() override {
        Elements lines;
        for (const auto& message : messages_)
            lines.push_back(text("• " + ui::sanitize_for_terminal(message)));
        Element box = vbox({
                          title_style_.apply(text(ui::sanitize_for_terminal(title_))),
                          text(""),
                          vbox(std::move(lines)) | vscroll_indicator | yframe |
                              size(HEIGHT, LESS_THAN, MAX_MESSAGE_ROWS + 1),
                          text(""),
                          ok_->Render() | hcenter,
                      }) |
                      borderEmpty;
        // The stack centres it; as wide as its messages, up to the bound.
        return box_style_.apply(box) | size(WIDTH, LESS_THAN, MAX_WIDTH);
    }

private:
    void close() {
        // The `closed_` guard means OK followed by Escape, or a repeated press, calls `done_` only
        // once.
        if (closed_) return;
        closed_ = true;
        done_(std::monostate{});
    }

    std::string title_;
    std::vector<std::string> messages_;
    Dismiss<std::monostate> done_;
    ui::Style box_style_;
    ui::Style title_style_;
    Component ok_;
    bool closed_ = false;
};

} // namespace

Component ErrorMessageScreen(std::string title, std::vector<std::string> messages,
                             Dismiss<std::monostate> done, const ui::Stylesheet& sheet) {
    return std::make_shared<ErrorScreen>(std::move(title), std::move(messages), std::move(done),
                                         sheet);
}

} // namespace zelto::app::init
