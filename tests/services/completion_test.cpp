/*
 * Tests for the shell-completion service: detecting the user's shell from the environment,
 * choosing a default install path from XDG variables, generating the bash, zsh and fish scripts,
 * installing a script and building the post-install hint. Most tests are tables of cases passed
 * through env_of, so the code under test reads a constructed environment and not the process's
 * own. The bash script is also run in a real bash process through complete_in_bash, which checks
 * what it offers at each word position. Install tests write into a TempDir that serves as HOME.
 */
#include "support/env.hpp"
#include "support/temp_dir.hpp"
#include "services/completion.hpp"

#include <cstdio>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>

namespace zelto::services {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;

using testing::env_of;

// An empty FISH_VERSION still selects fish over a bash SHELL, so its presence counts and not its
// value. The SHELL cases show that surrounding spaces are trimmed, case is ignored and rbash maps
// to bash. An empty, unknown or absent SHELL gives nullopt.
TEST(DetectDefaultShell, FromFishVersionOrShell) {
    struct Case {
        std::map<std::string, std::string> env;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {{{"SHELL", "/usr/bin/zsh"}}, "zsh"},
        {{{"SHELL", "/bin/rbash"}}, "bash"},
        {{{"SHELL", " /bin/BASH "}}, "bash"},
        {{{"SHELL", "/usr/local/bin/fish"}}, "fish"},
        {{{"SHELL", "/bin/tcsh"}}, std::nullopt},
        {{{"SHELL", ""}}, std::nullopt},
        {{}, std::nullopt},
        {{{"FISH_VERSION", ""}, {"SHELL", "/bin/bash"}}, "fish"},
    };
    for (const auto& c : cases) {
        // This is only a label for failure messages, and "<unset>" separates a missing key from an
        // empty one.
        auto shell = c.env.count("SHELL") ? c.env.at("SHELL") : "<unset>";
        EXPECT_EQ(detect_default_shell(env_of(c.env)), c.expected) << shell;
    }
}

// An empty XDG_DATA_HOME falls back to HOME/.local/share as if it were unset. zsh uses the data
// directory with the file name _zelto, while fish uses XDG_CONFIG_HOME or HOME/.config.
TEST(DefaultInstallPath, FollowsXdgDirectories) {
    struct Case {
        const char* shell;
        std::map<std::string, std::string> env;
        const char* expected;
    };
    const Case cases[] = {
        {"bash", {{"HOME", "/h"}}, "/h/.local/share/bash-completion/completions/zelto"},
        {"bash",
         {{"HOME", "/h"}, {"XDG_DATA_HOME", ""}},
         "/h/.local/share/bash-completion/completions/zelto"},
        {"bash", {{"HOME", "/h"}, {"XDG_DATA_HOME", "/d"}}, "/d/bash-completion/completions/zelto"},
        {" Bash ", {{"HOME", "/h"}}, "/h/.local/share/bash-completion/completions/zelto"},
        {"zsh", {{"HOME", "/h"}, {"XDG_DATA_HOME", "/d"}}, "/d/zsh/site-functions/_zelto"},
        {"fish", {{"HOME", "/h"}}, "/h/.config/fish/completions/zelto.fish"},
        {"fish", {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/c"}}, "/c/fish/completions/zelto.fish"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(get_default_install_path(c.shell, env_of(c.env)), fs::path(c.expected))
            << c.shell;
}

TEST(Completion, UnsupportedShellsAreRefused) {
    // Path lookup and script generation both refuse tcsh with UnsupportedShell, and the message
    // text is checked exactly.
    EXPECT_THROW(get_default_install_path("tcsh", env_of({})), UnsupportedShell);
    try {
        generate_completion_script("tcsh");
        // This line is reached only when generation returns normally instead of throwing.
        FAIL() << "no error";
    } catch (const UnsupportedShell& e) {
        EXPECT_STREQ(e.what(), "Unsupported shell: tcsh");
    }
}

// The comparison is exact, so any change to the subcommands, options or value lists must be copied
// here.
TEST(Completion, FishScriptIsExactlyNineLines) {
    EXPECT_EQ(generate_completion_script("fish"),
              "# fish completion for zelto\n"
              "complete -c zelto -f -n '__fish_use_subcommand' -a 'help version ask init logs llm "
              "set-default completion'\n"
              "complete -c zelto -f -n '__fish_seen_subcommand_from help' -a 'help version ask "
              "init logs llm set-default completion'\n"
              "complete -c zelto -f -n '__fish_seen_subcommand_from completion' -a 'bash zsh "
              "fish'\n"
              "complete -c zelto -f -n '__fish_seen_subcommand_from ask' -l plain -l no-stdin\n"
              "complete -c zelto -x -n '__fish_seen_subcommand_from ask' -l agent\n"
              "complete -c zelto -f -n '__fish_seen_subcommand_from set-default' -a 'agent "
              "log-level locale'\n"
              "complete -c zelto -f -n '__fish_seen_subcommand_from set-default; and "
              "__fish_seen_subcommand_from log-level' -a 'DEBUG INFO WARNING ERROR'\n"
              "complete -c zelto -f -n '__fish_seen_subcommand_from set-default; and "
              "__fish_seen_subcommand_from locale' -a 'en_US zh_CN'\n");
}

TEST(Completion, ScriptShapes) {
    std::string bash = generate_completion_script("bash");
    EXPECT_TRUE(bash.starts_with("\n# bash completion for zelto\n\n_zelto_completion() {\n"));
    EXPECT_TRUE(bash.ends_with("}\n\ncomplete -F _zelto_completion zelto\n"));
    // The zsh script is the bash script behind a two-line prelude that enables bashcompinit, so
    // zsh runs the same _zelto_completion function.
    EXPECT_EQ(generate_completion_script("zsh"),
              "#compdef zelto\nautoload -U +X bashcompinit && bashcompinit\n" + bash);
}

// Runs the bash script's completion function for the words of a command line.
std::string complete_in_bash(const fs::path& script, const std::string& line) {
    // COMP_WORDS is set from `line` as a bash array literal, so a literal "" makes an empty last
    // word. COMP_CWORD points at that last word. The reply is joined with spaces by echo. The
    // whole script sits inside single quotes, so `line` must not contain one.
    std::string command = "bash --norc --noprofile -c 'source \"" + script.string() +
                          "\"; COMP_WORDS=(" + line +
                          "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _zelto_completion; "
                          "echo \"${COMPREPLY[*]}\"'";
    // popen runs the command through /bin/sh, and only its stdout is captured.
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[256];
    // fgets reads at most 255 characters per call, and the chunks are appended until EOF.
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        out += buffer;
    ::pclose(pipe);
    // This drops echo's newline so that an empty COMPREPLY compares equal to "".
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Completion depends on position: free text after ask gets nothing, a value after `-n 5` still
// lets `--l` complete to --lines, and a finished locale value ends the offers.
TEST(Completion, BashOffersWordsByPosition) {
    testing::TempDir dir;
    fs::path script = dir / "zelto";
    // The script is written to a file named zelto inside the temporary directory.
    testing::write_text(script, generate_completion_script("bash"));
    struct Case {
        const char* words; // the last word is the one being completed
        const char* offered;
    };
    const Case cases[] = {
        {"zelto \"\"", "help version ask init logs llm set-default completion"},
        {"zelto a", "ask"},
        {"zelto ask -", "--plain --agent --no-stdin -h --help"},
        {"zelto ask why \"\"", ""},
        {"zelto s", "set-default"},
        {"zelto -", "-h --help -V --version"},
        {"zelto help \"\"", "help version ask init logs llm set-default completion"},
        {"zelto help set-default \"\"", "agent log-level locale"},
        {"zelto logs -", "-n --lines -h --help"},
        {"zelto logs -n 5 --l", "--lines"},
        {"zelto set-default \"\"", "agent log-level locale -h --help"},
        {"zelto set-default log-level \"\"", "DEBUG INFO WARNING ERROR"},
        {"zelto set-default log-level W", "WARNING"},
        {"zelto set-default locale \"\"", "en_US zh_CN"},
        {"zelto completion \"\"", "bash zsh fish"},
        {"zelto version \"\"", ""},
        {"zelto set-default locale en_US \"\"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(complete_in_bash(script, c.words), c.offered) << c.words;
}

// The old script is overwritten, installing twice returns the same path, and afterwards the
// directory holds exactly one entry, so any intermediate file must be gone. An explicit
// destination overrides the default, and its missing parent directory gets created.
TEST(InstallCompletion, WritesAndReplacesTheScript) {
    testing::TempDir dir;
    auto env = env_of({{"HOME", dir.path().string()}});
    fs::path expected = dir / ".local/share/bash-completion/completions/zelto";
    testing::write_text(expected, "old script");
    EXPECT_EQ(install_completion_script("bash", env), expected);
    EXPECT_EQ(install_completion_script("bash", env), expected);
    EXPECT_EQ(testing::read_text(expected), generate_completion_script("bash"));
    // std::distance over a directory_iterator counts the entries in the directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(expected.parent_path()), {}), 1)
        << "no temporary files left behind";

    fs::path chosen = dir / "elsewhere/zelto.fish";
    EXPECT_EQ(install_completion_script("fish", env, chosen), chosen);
    EXPECT_TRUE(fs::exists(chosen));
}

// XDG_DATA_HOME names a regular file, so no directory can be created below it, and the failure
// must surface as fs::filesystem_error.
TEST(InstallCompletion, UnwritableDestinationRaises) {
    testing::TempDir dir;
    testing::write_text(dir / "file", "x");
    auto env = env_of({{"HOME", dir.path().string()}, {"XDG_DATA_HOME", (dir / "file").string()}});
    EXPECT_THROW(install_completion_script("bash", env), fs::filesystem_error);
}

// The bash hint sources the exact path, and the zsh hint adds the file's parent directory to
// fpath. The fish hint equals the one for an unsupported shell, so both use the same fallback
// text, which ends in a newline.
TEST(InstallHint, NamesThePathOrDirectory) {
    EXPECT_THAT(get_install_hint("bash", "/d/bash-completion/completions/zelto"),
                HasSubstr("source \"/d/bash-completion/completions/zelto\"\n"));
    EXPECT_THAT(get_install_hint("zsh", "/d/zsh/site-functions/_zelto"),
                HasSubstr("fpath=(\"/d/zsh/site-functions\" $fpath)\n"));
    EXPECT_EQ(get_install_hint("fish", "/x"), get_install_hint("tcsh", "/x"));
    EXPECT_TRUE(get_install_hint("fish", "/x").ends_with("\n"));
}

} // namespace
} // namespace zelto::services
