#include "programs/terminal.hpp"

#include "app/shell.hpp"
#include "app/tui.hpp"
#include "i18n/manager.hpp"

#include <boost/asio/io_context.hpp>
#include <stdexcept>
#include <unistd.h>

namespace zelto::programs {

using i18n::_;

void run_terminal() {
    if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO))
        throw std::runtime_error(_("The full-screen interface needs a terminal."));
    boost::asio::io_context io;
    app::Shell shell(io, {.logger_name = "app.tui"});
    app::IntelligentTerminal terminal(shell);
    terminal.run();
}

} // namespace zelto::programs
