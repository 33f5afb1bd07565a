/*
 * Produces shell completion scripts for the zelto command line for bash, zsh and fish, guesses
 * which of these the user runs, and installs a script where that shell looks for completions. The
 * word lists come from the constant arrays in completion.hpp plus the configured log levels and
 * locale codes, so the scripts follow those tables. Entry points that take a shell name normalise
 * it, and all of them except get_install_hint reject names outside SUPPORTED_SHELLS with
 * UnsupportedShell. Installing generates the script first, so an unsupported shell throws before
 * any path is resolved or file written.
 */
#include "services/completion.hpp"

#include "config/model.hpp"
#include "i18n/manager.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"

#include <algorithm>
#include <cctype>
#include <fmt/format.h>
#include <vector>

namespace zelto::services {
namespace fs = std::filesystem;
using i18n::_;

namespace {

// Trimming and lower-casing lets " Bash " match "bash"; detect_default_shell also applies it to
// the whole SHELL value before taking its file name.
std::string normalise(std::string_view shell) {
    return platform::to_lower(platform::trim(shell));
}

// Returns the normalised name, while the exception carries the text as given, so the message shows
// what the user typed.
std::string supported_or_throw(std::string_view shell) {
    std::string name = normalise(shell);
    if (std::find(std::begin(SUPPORTED_SHELLS), std::end(SUPPORTED_SHELLS), name) ==
        std::end(SUPPORTED_SHELLS))
        throw UnsupportedShell(std::string(shell));
    return name;
}

// An unset variable and one set to "" are treated alike, so XDG_CONFIG_HOME="" falls back to the
// home-based default instead of giving a relative path.
std::optional<std::string> non_empty(const Environment& env, const char* name) {
    auto value = env(name);
    if (value && !value->empty()) return value;
    return std::nullopt;
}

// Single spaces between words, none at either end: {"a","b","c"} gives "a b c", an empty range
// gives "". Any element convertible to string_view works, so both the string_view arrays and
// vectors of std::string go through it.
template <class Range> std::string joined(const Range& words) {
    std::string text;
    for (const auto& word : words) {
        if (!text.empty()) text += ' ';
        text += std::string_view(word);
    }
    return text;
}

std::string log_levels() {
    std::vector<std::string_view> names;
    for (auto level : config::ALL_LOG_LEVELS)
        names.push_back(config::to_value(level));
    return joined(names);
}

std::string locales() {
    std::vector<std::string> codes;
    for (const auto& [code, name] : i18n::SUPPORTED_LOCALES)
        codes.push_back(code);
    return joined(codes);
}

// Doubled braces are literal braces for fmt; single braces are the named arguments below.
// Candidates depend on position: word 1 offers root commands or the global flags, "logs" and "ask"
// offer their flags at any later position, word 2 depends on the subcommand, word 3 on words 1 and
// 2 together. Example: "zelto set-default locale <TAB>" has COMP_CWORD 3, matches "set-default
// locale" and offers the locale codes, which compgen then filters by the typed prefix.
std::string bash_script() {
    return fmt::format(R"(
# bash completion for zelto

_zelto_completion() {{
    local cur="${{COMP_WORDS[COMP_CWORD]}}"
    local words=""
    COMPREPLY=()
    if [[ ${{COMP_CWORD}} -eq 1 ]]; then
        if [[ "$cur" == -* ]]; then
            words="-h --help -V --version"
        else
            words="{commands}"
        fi
    elif [[ "${{COMP_WORDS[1]}}" == "logs" && "$cur" == -* ]]; then
        words="-n --lines -h --help"
    elif [[ "${{COMP_WORDS[1]}}" == "ask" ]]; then
        [[ "$cur" == -* ]] && words="{ask_options} -h --help"
    elif [[ ${{COMP_CWORD}} -eq 2 ]]; then
        case "${{COMP_WORDS[1]}}" in
            help) words="{commands}" ;;
            set-default) words="{set_default} -h --help" ;;
            completion) words="{shells}" ;;
        esac
    elif [[ ${{COMP_CWORD}} -eq 3 ]]; then
        case "${{COMP_WORDS[1]}} ${{COMP_WORDS[2]}}" in
            "help set-default") words="{set_default}" ;;
            "set-default log-level") words="{levels}" ;;
            "set-default locale") words="{locales}" ;;
        esac
    fi
    if [[ -n "$words" ]]; then
        COMPREPLY=($(compgen -W "$words" -- "$cur"))
    fi
    return 0
}}

complete -F _zelto_completion zelto
)",
                       fmt::arg("commands", joined(ROOT_COMMANDS)),
                       fmt::arg("ask_options", joined(ASK_OPTIONS)),
                       fmt::arg("set_default", joined(SET_DEFAULT_SUBCOMMANDS)),
                       fmt::arg("shells", joined(SUPPORTED_SHELLS)),
                       fmt::arg("levels", log_levels()), fmt::arg("locales", locales()));
}

// `seen` ends inside an open single quote, so each use closes it itself: "{seen}help'" gives "...
// __fish_seen_subcommand_from help'". The "; and" lines apply only once both set-default and the
// key have been typed.
std::string fish_script() {
    constexpr std::string_view seen = "complete -c zelto -f -n '__fish_seen_subcommand_from ";
    return fmt::format(
        "# fish completion for zelto\n"
        "complete -c zelto -f -n '__fish_use_subcommand' -a '{commands}'\n"
        "{seen}help' -a '{commands}'\n"
        "{seen}completion' -a '{shells}'\n"
        "{seen}ask' -l plain -l no-stdin\n"
        "complete -c zelto -x -n '__fish_seen_subcommand_from ask' -l agent\n"
        "{seen}set-default' -a '{set_default}'\n"
        "{seen}set-default; and __fish_seen_subcommand_from log-level' -a '{levels}'\n"
        "{seen}set-default; and __fish_seen_subcommand_from locale' -a '{locales}'\n",
        fmt::arg("seen", seen), fmt::arg("commands", joined(ROOT_COMMANDS)),
        fmt::arg("shells", joined(SUPPORTED_SHELLS)),
        fmt::arg("set_default", joined(SET_DEFAULT_SUBCOMMANDS)), fmt::arg("levels", log_levels()),
        fmt::arg("locales", locales()));
}

} // namespace

UnsupportedShell::UnsupportedShell(const std::string& shell)
    : std::invalid_argument(_("Unsupported shell: {shell}", {{"shell", shell}})) {}

// FISH_VERSION counts by presence alone, even when empty. The exact file-name pass runs over all
// shells before any suffix pass, so "/usr/bin/bash" matches exactly, while "/opt/rbash" only
// matches "bash" through ends_with.
std::optional<std::string> detect_default_shell(const Environment& env) {
    if (env("FISH_VERSION")) return "fish";
    auto shell = env("SHELL");
    std::string value = shell ? normalise(*shell) : "";
    if (value.empty()) return std::nullopt;
    std::string name = fs::path(value).filename().string();
    for (std::string_view supported : SUPPORTED_SHELLS)
        if (name == supported) return std::string(supported);
    for (std::string_view supported : SUPPORTED_SHELLS)
        if (name.ends_with(supported)) return std::string(supported);
    return std::nullopt;
}

// The name is validated before any path is built. With HOME=/home/u and no XDG variables, bash
// gives /home/u/.local/share/bash-completion/completions/zelto and fish gives
// /home/u/.config/fish/completions/zelto.fish.
fs::path get_default_install_path(std::string_view shell, const Environment& env) {
    std::string name = supported_or_throw(shell);
    fs::path home = platform::home_dir(env);
    fs::path config_home = non_empty(env, "XDG_CONFIG_HOME").value_or((home / ".config").string());
    fs::path data_home = non_empty(env, "XDG_DATA_HOME").value_or((home / ".local/share").string());
    if (name == "fish") return config_home / "fish" / "completions" / "zelto.fish";
    if (name == "bash") return data_home / "bash-completion" / "completions" / "zelto";
    return data_home / "zsh" / "site-functions" / "_zelto";
}

fs::path install_completion_script(std::string_view shell, const Environment& env,
                                   const std::optional<fs::path>& destination) {
    std::string script = generate_completion_script(shell);
    // An explicit destination skips the default path lookup; the file is written with mode 0644.
    fs::path path = destination ? *destination : get_default_install_path(shell, env);
    platform::write_file_atomic(path, script, 0644);
    return path;
}

std::string get_install_hint(std::string_view shell, const fs::path& path) {
    // The name is normalised but not validated: anything other than bash or zsh gets the fish
    // hint.
    std::string name = normalise(shell);
    if (name == "bash")
        return _("自动补全不会在当前会话立刻生效。\n你可以：\n  1) 重新打开终端，或\n  2) "
                 "临时执行：source \"{path}\"\n",
                 {{"path", path.string()}});
    // fpath lists directories, so the zsh hint gives the script's parent directory rather than the
    // file.
    if (name == "zsh")
        return _("自动补全不会在当前会话立刻生效。\n你可以将目录加入 fpath 并重新初始化 "
                 "compinit，例如：\n  fpath=(\"{dir}\" $fpath)\n  autoload -U compinit && "
                 "compinit\n（建议把 fpath 配置写入 ~/.zshrc）\n",
                 {{"dir", path.parent_path().string()}});
    return _("自动补全不会在当前会话立刻生效。\n你可以重新打开 fish，或执行：exec fish\n");
}

std::string generate_completion_script(std::string_view shell) {
    std::string name = supported_or_throw(shell);
    if (name == "fish") return fish_script();
    // zsh reuses the bash script behind a #compdef header, with bashcompinit supplying complete
    // and compgen.
    if (name == "zsh")
        return "#compdef zelto\nautoload -U +X bashcompinit && bashcompinit\n" + bash_script();
    return bash_script();
}

} // namespace zelto::services
