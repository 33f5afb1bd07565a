#pragma once

// Pieces the screens of `zelto init` have in common: the application's header, the footer's
// look, the status texts composed from untrusted messages, and the delayed validation.

#include "app/init/init_context.hpp"
#include "app/shell/screen_tasks.hpp"
#include "ui/footer.hpp"
#include "ui/stylesheet.hpp"

#include <chrono>
#include <cstdint>
#include <ftxui/component/component_base.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zelto::app::init {

inline constexpr std::chrono::seconds VALIDATION_DELAY{1};

// The header line with the application's title.
ftxui::Component init_header(const Shell& shell);

ui::FooterLook init_footer_look(const ui::Stylesheet& sheet);

// The translated markup `id` with `{message}` (or `{error}`) filled by untrusted text that
// can open no tag of its own.
std::string status_markup(std::string_view id, std::string_view placeholder,
                          std::string_view untrusted);

// `prefix` and the untrusted `message` in one tag of the markup: tagged("red", "✗ ", why).
std::string tagged(std::string_view tag, std::string_view prefix, std::string_view message);

// A validation started one delay after the last change: a change cancels the wait and the
// validation under way, so that at most one is pending and only the newest change starts one.
class DelayedValidation {
public:
    DelayedValidation(ScreenTasks& tasks, std::shared_ptr<runtime::Clock> clock)
        : tasks_(tasks)
        , clock_(std::move(clock)) {}

    // Cancels what is pending and, with a `validate`, schedules it one delay later.
    void restart(std::function<asio::awaitable<void>()> validate);
    void cancel();
    bool pending() const { return task_.has_value() && tasks_.running(*task_); }

private:
    static asio::awaitable<void> wait_then(std::shared_ptr<runtime::Clock> clock,
                                           std::function<asio::awaitable<void>()> validate);

    ScreenTasks& tasks_;
    std::shared_ptr<runtime::Clock> clock_;
    std::optional<runtime::TaskSet::TaskId> task_;
};

} // namespace zelto::app::init
