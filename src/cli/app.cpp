/*
 * Program entry point. It opens the configuration, picks the display language, then either runs
 * one sub-command chosen by the first word or, when there are no words, starts the full-screen
 * interface. Sub-commands report their status by throwing Exit, which main turns into the return
 * value. Any other exception becomes one error line, with its text escaped for the terminal. An
 * unknown word is answered with a suggestion from an edit-distance match against the handler
 * table. Removal of empty log files is registered to run at process exit.
 */
#include "cli/app.hpp"

#include "cli/commands.hpp"
#include "cli/help.hpp"
#include "cli/parsers.hpp"
#include "config/manager.hpp"
#include "i18n/manager.hpp"
#include "log/manager.hpp"
#include "programs/terminal.hpp"
#include "ui/sanitize.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace zelto::cli {
using i18n::_;

namespace {

using Handler = void (*)(const Words&, config::ConfigManager&);

// Aliases are resolved before the handler lookup, so "-h" and "--help" reach the same handler as
// "help".
const std::map<std::string, std::string, std::less<>> ALIASES = {
    {"-h", "help"}, {"--help", "help"}, {"-V", "version"}, {"--version", "version"}};

// Each handler receives the words after the command name. These keys are also the only names
// closest_command can suggest.
const std::map<std::string, Handler, std::less<>> HANDLERS = {{"help", _cmd_help},
                                                              {"version", _cmd_version},
                                                              {"init", _cmd_init},
                                                              {"logs", _cmd_logs},
                                                              {"llm", _cmd_llm},
                                                              {"set-default", _cmd_set_default},
                                                              {"completion", _cmd_completion},
                                                              {"ask", _cmd_ask}};

// Edits (insertions, deletions, substitutions) that turn `a` into `b`.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    // One row of the usual dynamic-programming table is kept: row[j] is the distance between the
    // first i characters of a and the first j of b. It starts at j insertions.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // diagonal holds the previous row's value at j-1, saved before row[j-1] is overwritten.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            // There is no transposition step: "lgos" against "logs" costs 2, two substitutions.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The command `word` is most likely a slip of, when it is close enough to be one.
std::optional<std::string> closest_command(std::string_view word) {
    // A word containing spaces or tabs is taken as a question rather than a mistyped command, so
    // nothing is suggested.
    if (word.find_first_of(" \t") != std::string_view::npos) return std::nullopt;
    std::optional<std::string> best;
    // The bound is exclusive, so a distance must be at most max(2, size/3). For "lgos" (4
    // characters) the limit is 2, so "logs" is suggested; a 12-character word allows up to 4.
    std::size_t best_distance = std::max<std::size_t>(2, word.size() / 3) + 1;
    for (const auto& [name, handler] : HANDLERS) {
        const std::size_t distance = edit_distance(word, name);
        // Strict less-than means that on a tie the name that comes first alphabetically in the map
        // wins.
        if (distance < best_distance) {
            best_distance = distance;
            best = name;
        }
    }
    return best;
}

// An unknown option gets the whole help; an unknown word one line that says what was meant
// or where questions go.
[[noreturn]] void unknown_command(const std::string& word) {
    // A word starting with a dash gets the error plus the full root help; any other word gets a
    // single line.
    if (word.starts_with('-')) {
        std::cerr << _("Unknown command: {cmd}", {{"cmd", word}}) << "\n";
        _print_root_help();
        throw Exit{2};
    }
    // Only the printed copy is escaped. closest_command still matches against the raw word, and
    // the suggested name comes from the table.
    const std::string shown = ui::sanitize_for_terminal(word);
    if (auto command = closest_command(word))
        std::cerr << _("Unknown command \"{cmd}\". Did you mean \"zelto {command}\"?",
                       {{"cmd", shown}, {"command", *command}})
                  << "\n";
    else
        std::cerr << _("Unknown command \"{cmd}\". To ask a question, write it after \"zelto "
                       "ask\", or run \"zelto\" for the interface; \"zelto help\" lists the "
                       "commands.",
                       {{"cmd", shown}})
                  << "\n";
    throw Exit{2};
}

void register_exit_cleanup() {
    // The static flag makes repeated calls register the handler only once, so the clean-up never
    // runs twice at exit.
    static bool registered = false;
    if (registered) return;
    registered = true;
    // A lambda without captures converts to the plain function pointer that std::atexit requires.
    std::atexit([] {
        try {
            log::cleanup_empty_logs();
        } catch (...) {
            // Clean-up at exit must never turn a finished command into a crash.
        }
    });
}

// The user's configuration; where its file cannot be created (no writable home), the
// defaults in memory, so that every command that needs no save still works.
config::ConfigManager open_store() {
    // Only filesystem errors fall back; any other exception reaches main's catch.
    try {
        return config::ConfigManager();
    } catch (const std::filesystem::filesystem_error& e) {
        log::get_logger("main")->warn("无法创建配置文件，使用默认配置: {}", e.what());
        return config::ConfigManager::load_without_creating();
    }
}

// Applies the configured language, or detects one on the first start and stores it.
// Storing it is a convenience: a file that cannot be written must not stop the command.
void choose_language(config::ConfigManager& store) {
    const std::string configured = store.get_locale();
    // A stored locale is applied as it stands, and the file is not written.
    if (!configured.empty()) {
        i18n::init_i18n(configured);
        return;
    }
    // Without an argument the locale is detected. get_locale then reads the result back so it can
    // be stored, and later runs skip detection.
    i18n::init_i18n();
    try {
        store.set_locale(i18n::get_locale());
    } catch (const std::filesystem::filesystem_error& e) {
        log::get_logger("main")->warn("无法保存显示语言: {}", e.what());
    }
}

} // namespace

void _dispatch_help(const Words& words, config::ConfigManager& store) {
    // No words, or "help help", prints the root help.
    if (words.empty() || words.front() == "help") {
        _print_root_help();
        return;
    }
    const std::string& name = words.front();
    if (name == "set-default") {
        _help_set_default(Words(words.begin() + 1, words.end()));
    } else if (name == "version") {
        // "help version" prints the version itself rather than a help text.
        _cmd_version({}, store);
    } else if (name == "init") {
        std::cout << _build_init_parser()->help();
    } else if (name == "llm") {
        std::cout << _build_llm_parser()->help();
    } else if (name == "logs") {
        // These parser builders bind their options into a ParsedArgs, so a throwaway one is needed
        // just to render the help.
        ParsedArgs args;
        std::cout << _build_logs_parser(args)->help();
    } else if (name == "completion") {
        ParsedArgs args;
        std::cout << _build_completion_parser(args)->help();
    } else if (name == "ask") {
        ParsedArgs args;
        std::cout << _build_ask_parser(args)->help();
    } else {
        // An unknown name ends the process with status 2 through Exit.
        unknown_command(name);
    }
}

bool _dispatch_cli(const Words& words, config::ConfigManager& store) {
    // Returns before registering the clean-up, and main then starts the interface.
    if (words.empty()) return false;
    register_exit_cleanup();
    std::string command = words.front();
    // Only the lookup name is replaced; unknown_command is given the word as typed.
    if (auto alias = ALIASES.find(command); alias != ALIASES.end()) command = alias->second;
    auto handler = HANDLERS.find(command);
    // unknown_command never returns, so handler is not end() on the next line.
    if (handler == HANDLERS.end()) unknown_command(words.front());
    handler->second(Words(words.begin() + 1, words.end()), store);
    return true;
}

int main(int argc, char** argv) {
    // argv[0], the program name, is skipped.
    Words words(argv + 1, argv + argc);
    try {
        config::ConfigManager store = open_store();
        choose_language(store);
        if (_dispatch_cli(words, store)) return 0;
        if (!programs::has_terminal()) {
            // Not a failure of the program: say what it needs, and nothing more.
            std::cerr << _("The full-screen interface needs a terminal.") << "\n";
            return 1;
        }

        // Logging is set up and kept off the console only for the interface, so log lines never
        // draw over the full-screen display.
        log::setup_logging(store.get_log_level());
        log::disable_console_output();
        auto logger = log::get_logger("main");
        try {
            // The store is moved into the interface and not used afterwards.
            programs::run_terminal(std::move(store));
        } catch (const std::exception& e) {
            std::string message = _("Fatal error in Zelto Assistant application");
            log::log_exception(logger, message, e);
            std::cerr << message << ": " << ui::sanitize_for_terminal(e.what()) << "\n";
            return 1;
        }
        return 0;
    } catch (const Exit& exit) {
        return exit.status;
    } catch (const std::exception& e) {
        std::cerr << _("Error: {error}", {{"error", ui::sanitize_for_terminal(e.what())}}) << "\n";
        return 1;
    }
}

} // namespace zelto::cli
