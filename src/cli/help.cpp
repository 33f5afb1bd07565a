/*
 * Builds the translated root help from a fixed table of command groups and prints the set-default
 * help, both as one string written to standard output. For "help set-default <name>" it checks the
 * name against the known sub-commands, then has the set-default parser print that sub-command's
 * own help by parsing "<name> -h". Any Exit thrown by that parse is swallowed.
 */
#include "cli/help.hpp"

#include "cli/parsers.hpp"
#include "i18n/manager.hpp"
#include "services/completion.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <iostream>

namespace zelto::cli {
using i18n::_;

namespace {

struct CommandGroup {
    std::string title;
    std::vector<_CommandInfo> commands;
};

// Built afresh on each call, so every title and summary goes through _ when printed; groups and
// commands print in this order.
std::vector<CommandGroup> command_groups() {
    return {
        {_("版本与帮助"),
         {{"help", "zelto help / zelto help <command>"},
          {"version", "zelto version"},
          {"completion", _("Generate shell completion scripts")}}},
        {_("初始化与调试"),
         {{"init", _("Initialize Kelvane")}, {"logs", _("View and manage application logs")}}},
        {_("Questions"), {{"ask", _("Ask one question and print the answer")}}},
        {_("管理命令"), {{"llm", _("Manage LLM settings")}}},
        {_("设置调整"), {{"set-default", _("Configure default settings")}}},
    };
}

// Left-aligns to 12 columns so summaries line up; a longer name is not cut, it only pushes its
// summary right.
std::string padded(const std::string& name) {
    return fmt::format("{:<12}", name);
}

} // namespace

void _print_root_help() {
    std::string out = _("Zelto Assistant - Intelligent command-line tool") + "\n\n";
    out += _("Usage:\n");
    out += "  zelto [<command>] [<args>]\n  zelto help [<command>]\n  zelto version\n\n";
    out += _("Global options:\n");
    out += "  -h, --help     " + _("Show help and exit") + "\n";
    out += "  -V, --version  " + _("Show program version number and exit") + "\n\n";
    out += _("Commands:\n");
    for (const auto& group : command_groups()) {
        out += "  " + group.title + ":\n";
        for (const auto& command : group.commands)
            out += "    " + padded(command.name) + " " + command.summary + "\n";
        out += "\n";
    }
    out += _("Run 'zelto help <command>' or 'zelto <command> -h' for more details.\n");
    out += _("For more information and documentation, please visit:\n");
    out += std::string("  ") + DOCS_URL + "\n";
    std::cout << out;
}

void _print_set_default_help() {
    std::string out = _("Configure default settings for Zelto Assistant") + "\n\n";
    out += _("Usage:\n");
    out += "  zelto set-default <subcommand> [<args>]\n\n";
    out += _("Subcommands:\n");
    const std::pair<const char*, std::string> subcommands[] = {
        {"agent", _("Select default agent")},
        {"log-level", _("Set log level")},
        {"locale", _("Set display language")}};
    for (const auto& [name, summary] : subcommands)
        out += "  " + padded(name) + " " + summary + "\n";
    out += "\n";
    out += _("Examples:\n");
    out += "  zelto set-default agent\n  zelto set-default log-level INFO\n"
           "  zelto set-default locale zh_CN\n";
    std::cout << out;
}

void _help_set_default(const std::vector<std::string>& words) {
    // With no word, or a help flag right after set-default, the whole set-default help is shown
    // rather than one sub-command's.
    if (words.empty() || words.front() == "-h" || words.front() == "--help") {
        _print_set_default_help();
        return;
    }
    ParsedArgs args;
    auto parser = _build_set_default_parser(args);
    const std::string& name = words.front();
    const auto& known = services::SET_DEFAULT_SUBCOMMANDS;
    // An unknown name is reported in the parser's error format without parsing anything.
    if (std::find(std::begin(known), std::end(known), name) == std::end(known)) {
        print_parse_error(*parser, _("Unknown subcommand: {name}", {{"name", name}}));
        return;
    }
    try {
        // Parsing "<name> -h" makes the parser print that sub-command's own help and throw Exit 0.
        parse_or_exit(*parser, {name, "-h"});
    } catch (const Exit&) {
        // Help asked for help: whatever the parser printed, this command succeeded.
    }
}

} // namespace zelto::cli
