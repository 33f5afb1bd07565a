#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelto::cli {

// What the sub-command parsers fill in.
struct ParsedArgs {
    long lines = 1000;
    std::string shell;
    std::string level;
    std::string locale;
    // zelto ask
    std::vector<std::string> question;
    bool plain = false;
    bool no_stdin = false;
    std::string agent;
};

// Thrown to end the process with a status once the current handler has unwound.
struct Exit {
    int status;
};

std::unique_ptr<CLI::App> _build_init_parser();
std::unique_ptr<CLI::App> _build_logs_parser(ParsedArgs& args);
std::unique_ptr<CLI::App> _build_llm_parser();
std::unique_ptr<CLI::App> _build_completion_parser(ParsedArgs& args);
std::unique_ptr<CLI::App> _build_set_default_parser(ParsedArgs& args);
std::unique_ptr<CLI::App> _build_ask_parser(ParsedArgs& args);

// Upper-cased, trimmed level name; throws CLI::ValidationError for anything else.
std::string _normalize_log_level(const std::string& text);

// Parses `words`; help and parse errors are printed by the parser and end the
// command (Exit 0 after help, Exit 2 after an error).
void parse_or_exit(CLI::App& parser, const std::vector<std::string>& words);

// Prints the parser's error for `message` the way a parse error is printed.
void print_parse_error(const CLI::App& parser, const std::string& message);

} // namespace zelto::cli
