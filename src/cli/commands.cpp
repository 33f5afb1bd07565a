// The sub-command handlers of the command line.
#include "cli/commands.hpp"

#include "cli/help.hpp"
#include "cli/parsers.hpp"
#include "config/manager.hpp"
#include "i18n/manager.hpp"
#include "log/manager.hpp"
#include "platform/text.hpp"
#include "platform/version.hpp"
#include "programs/agent_selector.hpp"
#include "programs/ask.hpp"
#include "programs/backend_init.hpp"
#include "programs/llm_config.hpp"
#include "services/completion.hpp"
#include "ui/sanitize.hpp"

#include <iostream>

namespace zelto::cli {
using i18n::_;

// Each wrapper turns a non-zero status of the program into an Exit, which main returns as the
// process status.
void backend_init(config::ConfigManager& store) {
    if (const int status = programs::backend_init(store); status != 0) throw Exit{status};
}
void llm_config(config::ConfigManager& store) {
    if (const int status = programs::llm_config(store); status != 0) throw Exit{status};
}
void select_agent(config::ConfigManager& store) {
    if (const int status = programs::select_agent(store); status != 0) throw Exit{status};
}

// Logging is set up at the configured level with console output enabled before up to max_lines
// recent lines are read and printed.
void show_logs(const config::ConfigManager& store, long max_lines) {
    try {
        log::setup_logging(store.get_log_level());
        log::enable_console_output();
        log::LatestLogs latest = log::manager().read_latest_logs(max_lines);
        // When the manager returns a notice, that translated notice, filled in with the error
        // text, replaces every line.
        if (latest.notice) latest.lines = {_(*latest.notice, {{"e", latest.error}})};
        // Log files quote servers and commands; older files were written before messages had
        // their controls escaped.
        for (const auto& line : latest.lines)
            std::cout << ui::sanitize_for_terminal(platform::trim_end(line)) << "\n";
    } catch (const std::exception& e) {
        std::cerr << _("Failed to retrieve logs: {error}",
                       {{"error", ui::sanitize_for_terminal(e.what())}})
                  << "\n";
        // Any failure, including one in logging setup, ends with status 1.
        throw Exit{1};
    }
}

void set_log_level(config::ConfigManager& store, const std::string& level) {
    // An unrecognised level is stored as DEBUG, while the messages below still show the word as it
    // was typed.
    store.set_log_level(config::log_level_from_value(level).value_or(config::LogLevel::DEBUG));
    // Logging is reconfigured from the stored value, so the four test messages go through the new
    // level.
    log::setup_logging(store.get_log_level());
    log::enable_console_output();
    auto logger = log::get_logger("main");
    logger->info(log::fill_percent_s(_("Log level has been set to: %s"), level));
    logger->debug(_("This is a DEBUG level test message"));
    logger->info(_("This is an INFO level test message"));
    logger->warn(_("This is a WARNING level test message"));
    logger->error(_("This is an ERROR level test message"));
    std::cout << _("✓ Log level successfully set to: {level}", {{"level", level}}) << "\n"
              << _("✓ Logging system initialized") << "\n";
}

void _cmd_help(const Words& words, config::ConfigManager& store) {
    _dispatch_help(words, store);
}

// The arguments are ignored, so extra words still print the version.
void _cmd_version(const Words&, config::ConfigManager&) {
    std::cout << "zelto " << VERSION << "\n";
}

void _cmd_init(const Words& words, config::ConfigManager& store) {
    // Parsing only validates the words and handles help; no parsed value is used.
    parse_or_exit(*_build_init_parser(), words);
    backend_init(store);
}

void _cmd_logs(const Words& words, config::ConfigManager& store) {
    ParsedArgs args;
    parse_or_exit(*_build_logs_parser(args), words);
    show_logs(store, args.lines);
}

void _cmd_llm(const Words& words, config::ConfigManager& store) {
    parse_or_exit(*_build_llm_parser(), words);
    llm_config(store);
}

void _cmd_set_default(const Words& words, config::ConfigManager& store) {
    // With no words or a help flag, the help is printed before parsing, so a bare "set-default" is
    // not a parse error.
    if (words.empty() || words.front() == "-h" || words.front() == "--help") {
        _print_set_default_help();
        return;
    }
    ParsedArgs args;
    auto parser = _build_set_default_parser(args);
    parse_or_exit(*parser, words);
    auto chosen = parser->get_subcommands();
    // A parse that chose no sub-command fails with status 1.
    if (chosen.empty()) {
        std::cerr << _("未指定子命令。使用 'zelto help set-default' 查看可用选项。") << "\n";
        throw Exit{1};
    }
    const std::string& name = chosen.front()->get_name();
    if (name == "agent") {
        select_agent(store);
    } else if (name == "log-level") {
        set_log_level(store, args.level);
    } else if (name == "locale") {
        // The locale is applied to the running process before it is stored, so the confirmation
        // below appears in the new language.
        i18n::set_locale(args.locale);
        store.set_locale(args.locale);
        std::cout << _("✓ Language set to: {locale}", {{"locale", args.locale}}) << "\n";
    }
}

void _cmd_completion(const Words& words, config::ConfigManager&) {
    ParsedArgs args;
    parse_or_exit(*_build_completion_parser(args), words);
    std::string shell = args.shell;
    // An empty shell means none was given, so detection is tried; if it fails the command exits
    // with status 2.
    if (shell.empty()) {
        auto detected = services::detect_default_shell();
        if (!detected) {
            std::cerr << _("Unable to detect current shell. Please specify one of: bash, zsh, fish")
                      << "\n";
            throw Exit{2};
        }
        shell = *detected;
    }
    auto path = services::install_completion_script(shell);
    std::cout << _("✓ Completion installed to: {path}", {{"path", path.string()}}) << "\n"
              << services::get_install_hint(shell, path);
}

void _cmd_ask(const Words& words, config::ConfigManager& store) {
    ParsedArgs args;
    try {
        parse_or_exit(*_build_ask_parser(args), words);
    } catch (const Exit& exit) {
        // A script tells success from failure; every failure of ask is status 1.
        throw Exit{exit.status == 0 ? 0 : programs::ASK_FAILED};
    }
    programs::AskOptions options;
    options.words = std::move(args.question);
    options.plain = args.plain;
    options.no_stdin = args.no_stdin;
    // The agent is set only when one was given, so otherwise options.agent keeps its default.
    if (!args.agent.empty()) options.agent = args.agent;
    // A non-zero status from ask reaches main as the process status.
    if (const int status = programs::ask(store, options); status != 0) throw Exit{status};
}

} // namespace zelto::cli
