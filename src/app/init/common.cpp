/*
 * Implements the helpers shared by the init screens: the header with the application's title, the
 * footer's three styles, markup built around escaped untrusted text, and DelayedValidation, which
 * runs a validation in one ScreenTasks task after a fixed wait.
 */
#include "app/init/common.hpp"

#include "app/chat/chat_header.hpp"
#include "i18n/manager.hpp"
#include "runtime/sleep.hpp"
#include "ui/markup.hpp"

namespace zelto::app::init {

using i18n::_;

ftxui::Component init_header(const Shell& shell) {
    HeaderOptions options;
    // The title is translated each time the header asks for it, and the second text is left empty.
    options.titles = [] { return std::optional<HeaderText>(HeaderText{_("部署助手"), ""}); };
    options.stylesheet = shell.stylesheet_ptr();
    return QZHeader(std::move(options));
}

ui::FooterLook init_footer_look(const ui::Stylesheet& sheet) {
    return {sheet.lookup({}, {"footer"}), sheet.lookup({}, {"footer-key"}),
            sheet.lookup({}, {"footer-description"})};
}

// Only the untrusted value is escaped before substitution, so the markup of the translated id
// keeps its tags while the value cannot open any.
std::string status_markup(std::string_view id, std::string_view placeholder,
                          std::string_view untrusted) {
    const std::string safe = ui::escape_markup(untrusted);
    return _(id, {{placeholder, safe}});
}

// For example, tagged("red", "✗ ", "bad [x]") gives "[red]✗ " followed by the escaped message and
// "[/red]". The tag and prefix are not escaped, so they must come from the program.
std::string tagged(std::string_view tag, std::string_view prefix, std::string_view message) {
    std::string markup = "[" + std::string(tag) + "]";
    markup += prefix;
    markup += ui::escape_markup(message);
    markup += "[/" + std::string(tag) + "]";
    return markup;
}

// Cancelling first keeps at most one task. A null validate only cancels.
void DelayedValidation::restart(std::function<asio::awaitable<void>()> validate) {
    cancel();
    if (validate) task_ = tasks_.start(wait_then(clock_, std::move(validate)));
}

void DelayedValidation::cancel() {
    // task_ is reset even when the task has already finished, so pending() reports false
    // afterwards.
    if (task_) tasks_.cancel(*task_);
    task_.reset();
}

// The validation runs inside the same task as the wait, so that cancelling the task reaches
// whichever of the two is under way.
asio::awaitable<void>
DelayedValidation::wait_then(std::shared_ptr<runtime::Clock> clock,
                             std::function<asio::awaitable<void>()> validate) {
    // The wait is VALIDATION_DELAY, one second, measured on the injected clock.
    co_await runtime::sleep_for(clock, VALIDATION_DELAY);
    co_await validate();
}

} // namespace zelto::app::init
