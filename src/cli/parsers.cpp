/*
 * Builds one CLI11 parser per sub-command, each with translated headings and help flag and a
 * failure message that reports translated errors against the deepest sub-command reached; parsed
 * values land in a caller-owned ParsedArgs. Validators either rewrite values in place (log levels,
 * shell names) or reject them with translated text. parse_or_exit turns help or failure into an
 * Exit exception, and print_parse_error reuses the same failure output for errors found outside a
 * parse.
 */
#include "cli/parsers.hpp"

#include "config/model.hpp"
#include "i18n/manager.hpp"
#include "platform/text.hpp"
#include "services/completion.hpp"

#include <algorithm>
#include <iostream>

namespace zelto::cli {
using i18n::_;
using i18n::_n;

namespace {

// The parser's own messages are English; these say the same in the display language.
std::string describe_parse_error(const CLI::App* parser, const CLI::Error& e) {
    const std::string text = e.what();
    if (dynamic_cast<const CLI::ExtrasError*>(&e)) {
        // As given on the command line, in that order.
        std::string args;
        // remaining(true) also gathers leftovers of sub-commands; the count picks singular or
        // plural wording, so two extra words "a b" give the plural form with args "a b".
        for (const std::string& word : parser->remaining(true))
            args += (args.empty() ? "" : " ") + word;
        const long count = static_cast<long>(parser->remaining_size(true));
        return _n("The following argument was not expected: {args}",
                  "The following arguments were not expected: {args}", count, {{"args", args}});
    }
    if (dynamic_cast<const CLI::RequiredError*>(&e)) {
        static const std::string SUFFIX = " is required";
        // Takes the name before the suffix, as "LEVEL is required" gives LEVEL; a text without the
        // suffix, or only the suffix, falls through to the English text.
        if (text.size() > SUFFIX.size() && text.ends_with(SUFFIX))
            return _("{name} is required", {{"name", text.substr(0, text.size() - SUFFIX.size())}});
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e)) {
        // "NAME: 1 required TYPE missing", "NAME: At least 1 required but received 0",
        // "NAME: At Most 1 required but received 2", "Expected exactly 1 arguments to NAME, got 2".
        std::string name = text.substr(0, text.find(':'));
        // The "Expected" form puts the name between " arguments to " (14 characters) and the last
        // comma: "Expected exactly 1 arguments to LEVEL, got 2" gives LEVEL. Other forms keep the
        // text before the first colon.
        if (const auto to = text.find(" arguments to ");
            text.starts_with("Expected") && to != std::string::npos)
            name = text.substr(to + 14, text.rfind(',') - to - 14);
        // Only "missing" and "At least" mean too few values; every other text gives the too-many
        // message, "At Most" included.
        const bool missing =
            text.find("missing") != std::string::npos || text.find("At least") != std::string::npos;
        return missing ? _("{name}: a value is missing", {{"name", name}})
                       : _("{name}: too many values", {{"name", name}});
    }
    return text;
}

// A value that must be one of `choices`; with `loose`, case and surrounding spaces do not
// matter and the value becomes the choice it matched.
CLI::Validator one_of(std::vector<std::string> choices, bool loose = false) {
    return CLI::Validator(
        [choices, loose](std::string& value) {
            // Loose matching compares trimmed, lower-cased text: with a choice "bash", " BASH "
            // matches and the value is rewritten to "bash". Without loose only the exact text
            // matches.
            const std::string wanted = loose ? platform::to_lower(platform::trim(value)) : value;
            for (const std::string& choice : choices)
                if ((loose ? platform::to_lower(choice) : choice) == wanted) {
                    value = choice;
                    return std::string();
                }
            std::string list;
            for (const std::string& choice : choices)
                list += (list.empty() ? "" : ", ") + choice;
            return _("{value} is not one of: {choices}", {{"value", value}, {"choices", list}});
        },
        "");
}

// Help headings in the display language; every parser shares the same labels.
std::shared_ptr<CLI::Formatter> formatter() {
    auto f = std::make_shared<CLI::Formatter>();
    f->label("Usage", _("Usage"));
    f->label("OPTIONS", _("OPTIONS"));
    f->label("SUBCOMMAND", "<subcommand>");
    f->label("REQUIRED", _("REQUIRED"));
    f->label("Positionals", _("Positionals"));
    f->column_width(28);
    return f;
}

std::unique_ptr<CLI::App> make_parser(const std::string& program, const std::string& description) {
    auto app = std::make_unique<CLI::App>(description, program);
    auto help_formatter = formatter();
    app->formatter(help_formatter);
    // Set before any option is added, so every option added later falls into this translated
    // group.
    app->option_defaults()->group(_("Options"));
    app->set_help_flag("-h,--help", _("Show help and exit"));
    // The captured shared pointer keeps the formatter alive for the usage line printed above each
    // error.
    app->failure_message([help_formatter](const CLI::App* parser, const CLI::Error& e) {
        const std::string message = describe_parse_error(parser, e);
        // Report against the deepest sub-command reached, as "zelto set-default locale".
        std::string program = parser->get_name();
        // get_subcommands lists those selected in the parse; following the first at each level
        // turns "zelto set-default" with locale into "zelto set-default locale".
        while (!parser->get_subcommands().empty()) {
            parser = parser->get_subcommands().front();
            program += " " + parser->get_name();
        }
        return help_formatter->make_usage(parser, program) +
               _("{prog}: error: {message}", {{"prog", program}, {"message", message}}) + "\n";
    });
    return app;
}

CLI::App* add_subcommand(CLI::App& parent, const std::string& name, const std::string& text) {
    CLI::App* sub = parent.add_subcommand(name, text);
    sub->group(_("Subcommands"));
    sub->option_defaults()->group(_("Options"));
    sub->set_help_flag("-h,--help", _("Show help and exit"));
    return sub;
}

std::string locales_help() {
    std::string list;
    for (const auto& [code, name] : i18n::get_supported_locales()) {
        if (!list.empty()) list += ", ";
        list += code + " (" + name + ")";
    }
    return _("Available locales: {locales}", {{"locales", list}});
}

std::vector<std::string> locale_codes() {
    std::vector<std::string> codes;
    for (const auto& [code, name] : i18n::get_supported_locales())
        codes.push_back(code);
    return codes;
}

} // namespace

std::string _normalize_log_level(const std::string& text) {
    // Trims, then upper-cases each byte through unsigned char so toupper never sees a negative
    // value: " info " becomes INFO. The error quotes the text as typed.
    std::string level(platform::trim(text));
    std::transform(level.begin(), level.end(), level.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (!config::log_level_from_value(level))
        throw CLI::ValidationError(_("Invalid log level: {level}", {{"level", text}}));
    return level;
}

std::unique_ptr<CLI::App> _build_init_parser() {
    return make_parser("zelto init", _("Initialize Kelvane\n * Initialization requires "
                                       "administrator privileges and network connection"));
}

std::unique_ptr<CLI::App> _build_logs_parser(ParsedArgs& args) {
    auto app = make_parser("zelto logs", _("View and manage application logs"));
    app->add_option("-n,--lines", args.lines, _("Number of log lines to display (default: 1000)"))
        ->type_name("N")
        ->check(CLI::Validator(
            [](std::string& value) {
                size_t used = 0;
                long n = 0;
                // stol must use the whole value and give more than zero: "10x" uses 2 of 3
                // characters and "0" or "-5" are not positive; a value stol throws on leaves used
                // at 0 and fails too.
                try {
                    n = std::stol(value, &used);
                } catch (const std::exception&) {
                }
                if (used == value.size() && n > 0) return std::string();
                return _("expected a positive whole number, got: {value}", {{"value", value}});
            },
            ""))
        ->capture_default_str();
    return app;
}

std::unique_ptr<CLI::App> _build_llm_parser() {
    return make_parser("zelto llm", _("Manage Zelto Assistant LLM settings\n * Configuration "
                                      "editing requires administrator privileges"));
}

std::unique_ptr<CLI::App> _build_completion_parser(ParsedArgs& args) {
    auto app = make_parser("zelto completion",
                           _("Install shell completion script for Zelto Assistant\n * Supported "
                             "shells: bash, zsh, fish"));
    std::vector<std::string> shells(std::begin(services::SUPPORTED_SHELLS),
                                    std::end(services::SUPPORTED_SHELLS));
    // An optional positional, not set when omitted; the loose check rewrites case and spaces to
    // the listed shell name.
    app->add_option("SHELL", args.shell,
                    _("Target shell (bash/zsh/fish). If omitted, Zelto will try to detect your "
                      "current shell."))
        ->type_name("")
        ->transform(one_of(shells, true));
    return app;
}

std::unique_ptr<CLI::App> _build_set_default_parser(ParsedArgs& args) {
    auto app =
        make_parser("zelto set-default", _("Configure default settings for Zelto Assistant"));
    // Zero or one sub-command: a bare "zelto set-default" parses without error and no sub-command
    // is selected.
    app->require_subcommand(0, 1);

    std::string agent_text = _("Select default agent");
    add_subcommand(*app, "agent", agent_text)->description(agent_text);

    std::string level_text = _("Set log level");
    CLI::App* level = add_subcommand(*app, "log-level", level_text);
    level->description(level_text);
    level->add_option("LEVEL", args.level, _("Log level (DEBUG/INFO/WARNING/ERROR)"))
        ->type_name("")
        ->required()
        ->transform(CLI::Validator(
            [](std::string& value) {
                value = _normalize_log_level(value);
                return std::string();
            },
            ""));

    std::string locale_text = _("Set display language");
    CLI::App* locale = add_subcommand(*app, "locale", locale_text);
    locale->description(locale_text);
    locale->add_option("LOCALE", args.locale, locales_help())
        ->type_name("")
        ->required()
        ->check(one_of(locale_codes()));
    return app;
}

std::unique_ptr<CLI::App> _build_ask_parser(ParsedArgs& args) {
    auto app = make_parser(
        "zelto ask",
        _("Ask one question and print the answer\n * Piped text is sent along; with no "
          "question words, it is the question"));
    // A vector option: every positional word joins the question.
    app->add_option("QUESTION", args.question, _("The question"))->type_name("");
    app->add_flag("--plain", args.plain, _("Print the raw Markdown, even on a terminal"));
    app->add_option("--agent", args.agent, _("Agent to answer (Kelvane; default: the stored one)"))
        ->type_name("ID");
    app->add_flag("--no-stdin", args.no_stdin, _("Do not read standard input"));
    return app;
}

void parse_or_exit(CLI::App& parser, const std::vector<std::string>& words) {
    // CLI11's vector overload consumes arguments from the back, so they are passed reversed to be
    // read in command-line order.
    std::vector<std::string> reversed(words.rbegin(), words.rend());
    try {
        parser.parse(reversed);
    } catch (const CLI::ParseError& e) {
        // exit prints help and returns 0 on a help request, otherwise prints the failure message
        // and returns non-zero, which becomes 2.
        int status = parser.exit(e, std::cout, std::cerr);
        throw Exit{status == 0 ? 0 : 2};
    }
}

void print_parse_error(const CLI::App& parser, const std::string& message) {
    // A plain ParseError matches no case in describe_parse_error, so the message prints as given;
    // an unparsed parser reports under its own name.
    parser.exit(CLI::ParseError(message, CLI::ExitCodes::ExtrasError), std::cout, std::cerr);
}

} // namespace zelto::cli
