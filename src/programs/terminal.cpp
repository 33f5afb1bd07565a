/*
 * has_terminal requires both standard input and standard output to be terminals. run_terminal
 * checks this and then builds a Shell on a fresh io_context. It moves the configuration into the
 * options of IntelligentTerminal and runs it until run returns.
 */
#include "programs/terminal.hpp"

#include "app/shell/shell.hpp"
#include "app/chat/chat_screen.hpp"
#include "config/manager.hpp"
#include "i18n/manager.hpp"

#include <boost/asio/io_context.hpp>
#include <stdexcept>
#include <unistd.h>

namespace zelto::programs {

using i18n::_;

bool has_terminal() {
    return ::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO);
}

void run_terminal(config::ConfigManager store) {
    // Throws instead of printing a message and returning 1 as the other two sub-commands do.
    if (!has_terminal()) throw std::runtime_error(_("The full-screen interface needs a terminal."));
    boost::asio::io_context io;
    app::ShellOptions options;
    options.logger_name = "app.tui";
    app::Shell shell(io, std::move(options));
    app::TerminalOptions terminal_options;
    terminal_options.config = std::move(store);
    app::IntelligentTerminal terminal(shell, std::move(terminal_options));
    terminal.run();
}

} // namespace zelto::programs
