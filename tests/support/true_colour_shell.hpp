#pragma once

#include "app/shell/shell.hpp"
#include "support/env.hpp"

#include <memory>

namespace zelto::testing {

// Shell options for a true-colour terminal. The colour support is set before the built-in
// stylesheet is first made, so that its colours are kept whole for every later test too.
inline app::ShellOptions true_colour_shell_options() {
    auto env = env_of({{"COLORTERM", "truecolor"}});
    ui::use_colour_support(env);
    return app::ShellOptions{.env = env,
                             .stylesheet =
                                 std::make_shared<ui::Stylesheet>(ui::Stylesheet::defaults())};
}

} // namespace zelto::testing
