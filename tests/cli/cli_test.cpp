// Runs the real zelto binary with a temporary HOME and a clean environment, and checks
// what a user sees: standard output, standard error, exit status and the files left behind.
#include "support/temp_dir.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <regex>
#include <set>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zelto::testing::mode_of;
using zelto::testing::read_text;
using zelto::testing::write_text;
using Args = std::vector<std::string>;
// Extra environment variables of one run; "{home}" in a value stands for the run's HOME.
using Env = std::map<std::string, std::string>;

// Filled in by run_program. A failed pipe or spawn returns it untouched, so status stays -1 and
// both streams stay empty. A run killed by the time limit also keeps status -1, and its signal
// field records SIGKILL.
struct Result {
    int status = -1; // exit status; -1 when the process did not exit by itself
    int signal = 0;  // the signal that ended it, if any
    // Set only when the 30-second deadline in run_program passed and the child was sent SIGKILL.
    bool timed_out = false;
    // The raw bytes the child wrote to standard output, and below to standard error, with no
    // decoding or line splitting.
    std::string out;
    std::string err;
};

// Builds the text that failing expectations print, so one failure shows the whole run. Standard
// output is followed directly by the stderr marker, so output without a final newline runs onto
// that marker line.
std::string describe(const Result& r) {
    std::ostringstream text;
    text << "status=" << r.status << " signal=" << r.signal << " timed_out=" << r.timed_out
         << "\n--- stdout ---\n"
         << r.out << "--- stderr ---\n"
         << r.err;
    return text.str();
}

// Replaces each "{home}" in turn, searching again from the start after every replacement. For
// example, "{home}/data" with HOME at /tmp/t/home-1 becomes "/tmp/t/home-1/data".
std::string replace_home(std::string value, const fs::path& home) {
    const std::string token = "{home}";
    for (auto pos = value.find(token); pos != std::string::npos; pos = value.find(token))
        value.replace(pos, token.size(), home.string());
    return value;
}

// Spawns `program` with HOME, PATH and `extra` only, stdin from /dev/null, and collects
// both output streams until it exits (killed after a time limit, so a hang fails the test).
Result run_program(const std::string& program, const fs::path& home, const Args& args,
                   const Env& extra) {
    // The environment is built from nothing, so the runner's own LANG, SHELL or XDG variables
    // never reach the child. Only HOME, a fixed PATH and the entries of `extra` are passed, the
    // latter in the map's sorted name order.
    std::vector<std::string> env_text = {"HOME=" + home.string(), "PATH=/usr/bin:/bin"};
    for (const auto& [name, value] : extra)
        env_text.push_back(name + "=" + replace_home(value, home));
    // argv[0] is also the file that posix_spawn executes. posix_spawn, unlike posix_spawnp, does
    // no PATH search, so `program` must be a path.
    std::vector<std::string> arg_text = {program};
    arg_text.insert(arg_text.end(), args.begin(), args.end());
    // These pointers point into env_text and arg_text, so those vectors must not grow or change
    // until the spawn below has used them.
    std::vector<char*> envp, argv;
    for (auto& s : env_text)
        envp.push_back(s.data());
    for (auto& s : arg_text)
        argv.push_back(s.data());
    // Both arrays must end in a null pointer for posix_spawn, as for exec.
    envp.push_back(nullptr);
    argv.push_back(nullptr);

    Result result;
    int out_pipe[2], err_pipe[2];
    // O_CLOEXEC keeps the pipe ends out of the executed program. The dup2 actions below give the
    // child its descriptors 1 and 2 without that flag, so those are the only pipe ends it keeps.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2: " << std::strerror(errno);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input comes from /dev/null, so a command that reads input sees end-of-file at once
    // instead of waiting. With the output going to pipes, the child also has no terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    pid_t pid = -1;
    // posix_spawn returns an error number instead of setting errno, which is why strerror is given
    // spawn_error here.
    int spawn_error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    // The parent then closes its write ends. Each read end can only report end-of-file once every
    // writer is closed, so keeping them open would make the loop below wait until the deadline on
    // every run.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (spawn_error != 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        ADD_FAILURE() << "posix_spawn " << argv[0] << ": " << std::strerror(spawn_error);
        return result;
    }

    // steady_clock does not jump when the wall clock is changed, so the 30-second limit stays 30
    // seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Index 0 is standard output and index 1 is standard error. sinks uses the same indexes, so
    // data read from fds[i] goes to sinks[i].
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    // Counts the streams not yet at end-of-file. The loop ends when both close, which normally
    // happens when the child exits; a process that still holds a pipe keeps the loop going until
    // the deadline.
    int open_streams = 2;
    while (open_streams > 0) {
        // The wait left is recomputed on each pass, so poll never sleeps past the deadline. It
        // starts near 30000 ms and shrinks with every pass.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        // After SIGKILL the loop stops reading, and the waitpid below reaps the child. Its signal
        // field then holds SIGKILL and status stays -1.
        if (left <= 0) {
            result.timed_out = true;
            ::kill(pid, SIGKILL);
            break;
        }
        // A return of 0 means the wait ran out. The next pass then finds no time left and takes
        // the kill branch.
        int ready = ::poll(fds, 2, static_cast<int>(left));
        // A poll interrupted by a signal is retried with the time recomputed. Any other poll error
        // leaves the loop, and the remaining descriptors are closed below.
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        for (int i = 0; i < 2; ++i) {
            // A closed stream's fd is set to -1, which poll skips. A hang-up shows up in revents,
            // and the read then returns 0.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            // Each ready stream gets at most one 4096-byte read per pass, so longer output is
            // gathered over several passes.
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            // A return of 0 is end-of-file. A failed read other than EINTR also closes the stream
            // and counts it as finished. EINTR leaves the stream open for the next pass.
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_streams;
            }
        }
    }
    // Streams can still be open here only after a timeout or a poll error.
    for (auto& fd : fds)
        if (fd.fd >= 0) ::close(fd.fd);
    int wait_status = 0;
    // Retried on EINTR. Reaping the child both avoids a zombie and yields the status decoded
    // below.
    while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
    }
    // Exactly one of the two applies: a normal exit fills status, and a signal fills signal,
    // leaving the other at its default.
    if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) result.signal = WTERMSIG(wait_status);
    return result;
}

// Splits on '\n' only, so a '\r' stays at the end of its line. A trailing newline adds no empty
// last line: "a\nb\n" and "a\nb" both give {"a", "b"}, and "" gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Uses error_code overloads, so a missing or unreadable directory gives an empty list instead of
// throwing. The names are sorted so a result can be compared with a literal vector.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// YYYYMMDD-HHMMSS of now + `offset`, in UTC (runs that name files get TZ=UTC).
std::string utc_stamp(std::chrono::seconds offset = std::chrono::seconds(0)) {
    // The offset lets callers name files for seconds just before or after now. gmtime_r makes the
    // stamp UTC whatever TZ the test process has.
    std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + offset);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    // The result is always 15 characters: eight date digits, a dash and six time digits. The
    // 32-byte buffer leaves ample room for them and the terminator.
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &tm);
    return text;
}

// The configuration a first run writes, for the locale it detects.
std::string default_config(const std::string& locale) {
    // The exact bytes expected on disk and compared with string equality. They use four-space
    // indentation and no trailing newline, and only the locale value varies.
    return "{\n"
           "    \"backend\": \"zelto\",\n"
           "    \"openai\": {\n"
           "        \"base_url\": \"\",\n"
           "        \"model\": \"\",\n"
           "        \"api_key\": \"\"\n"
           "    },\n"
           "    \"zelto\": {\n"
           "        \"base_url\": \"http://127.0.0.1:8002\",\n"
           "        \"api_key\": \"\",\n"
           "        \"default_app\": \"\",\n"
           "        \"llm_chat\": \"\"\n"
           "    },\n"
           "    \"log_level\": \"INFO\",\n"
           "    \"locale\": \"" +
           locale + "\"\n}";
}

// A hand-written configuration with every key, which a start leaves as it is.
nlohmann::ordered_json full_config(const std::string& locale, const std::string& level) {
    // ordered_json keeps the keys in the order written here, so dump(4) gives a stable layout that
    // tests can compare byte for byte after the program rewrites the file.
    return {{"backend", "zelto"},
            {"openai", {{"base_url", ""}, {"model", ""}, {"api_key", ""}}},
            {"zelto",
             {{"base_url", "http://127.0.0.1:8002"},
              {"api_key", ""},
              {"default_app", ""},
              {"llm_chat", ""}}},
            {"log_level", level},
            {"locale", locale}};
}

// Like the other *_START strings, this is checked only as a prefix, with rfind(text, 0) == 0, so
// the list of commands after it can be checked separately.
const std::string ROOT_HELP_START = "Zelto Assistant - Intelligent command-line tool\n\n"
                                    "Usage:\n"
                                    "  zelto [<command>] [<args>]\n"
                                    "  zelto help [<command>]\n"
                                    "  zelto version\n\n"
                                    "Global options:\n"
                                    "  -h, --help     Show help and exit\n"
                                    "  -V, --version  Show program version number and exit\n\n"
                                    "Commands:\n";
const std::string CHINESE_HELP_START = "Zelto 助手 - 智能命令行工具";
const std::string SET_DEFAULT_HELP_START = "Configure default settings for Zelto Assistant\n\n"
                                           "Usage:\n"
                                           "  zelto set-default <subcommand> [<args>]\n";
// The complete standard output of every version alias, newline included.
const std::string VERSION_LINE = "zelto 2.0.3\n";
const std::string SHELL_UNKNOWN =
    "Unable to detect current shell. Please specify one of: bash, zsh, fish\n";

// The command list of a root help: group lines "  <title>:", each followed by command
// lines "    <name padded to 12> <summary>"; every command listed exactly once.
void expect_command_list(const std::string& help) {
    // The eight commands a root help must show, each exactly once.
    const std::set<std::string> expected = {"help", "version", "ask",         "init",
                                            "logs", "llm",     "set-default", "completion"};
    // A multiset keeps duplicates, so the size check at the end can catch a command listed twice.
    std::multiset<std::string> listed;
    bool in_group = false;
    for (const auto& line : lines_of(help)) {
        // A command line starts with four spaces. rfind(prefix, 0) == 0 is a starts-with test.
        if (line.rfind("    ", 0) == 0) {
            EXPECT_TRUE(in_group) << "command line before any group: " << line;
            // Guarantees that line[16] and line[17] exist. An ASSERT failure here returns only
            // from this helper; the calling test carries on.
            ASSERT_GT(line.size(), 17u) << line;
            // The name runs from column 4 to the next space. If there is no space, find returns
            // npos and substr takes the rest of the line.
            std::string name = line.substr(4, line.find(' ', 4) - 4);
            // The name is padded to 12 columns. For example, "help" plus 8 spaces fills columns 4
            // to 15, column 16 must be a space, and the summary starts at column 17. min() keeps
            // the padding count from going negative for long names.
            EXPECT_EQ(line.substr(4, 12),
                      name + std::string(12 - std::min<size_t>(12, name.size()), ' '))
                << line;
            EXPECT_EQ(line[16], ' ') << line;
            EXPECT_NE(line[17], ' ') << line;
            listed.insert(name);
            if (name == "help") {
                EXPECT_EQ(line, "    help         zelto help / zelto help <command>");
            }
        } else if (line.size() > 3 && line.rfind("  ", 0) == 0 && line[2] != ' ' &&
                   line.back() == ':') {
            in_group = true;
        }
    }
    // The set comparison catches missing or unknown commands, and the size comparison catches
    // repeats. For example, "logs" listed twice gives an equal set but 9 entries.
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), expected) << help;
    EXPECT_EQ(listed.size(), expected.size()) << "a command is listed twice:\n" << help;
}

// A console log line "YYYY-MM-DD HH:MM:SS,mmm - main - <level> - <message>" in `text`.
bool has_log_line(const std::string& text, const std::string& level, const std::string& message) {
    // The stamp is 23 characters: a 10-character date, a space, an 8-character time, a comma and 3
    // digits of milliseconds. The regex is static, so it is compiled once.
    static const std::regex stamp(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3})");
    const std::string rest = " - main - " + level + " - " + message;
    // The length test demands exactly the stamp plus `rest`, so any extra prefix or suffix fails
    // the match. For level INFO and message "x", rest is " - main - INFO - x" and the line must be
    // 23 + 17 characters long.
    for (const auto& line : lines_of(text))
        if (line.size() == 23 + rest.size() && std::regex_match(line.substr(0, 23), stamp) &&
            line.substr(23) == rest)
            return true;
    return false;
}

// Every test gets its own base_ directory and a first HOME from SetUp. Table-driven tests call
// reset_home between cases so that each case starts as a first run.
class CliTest : public ::testing::Test {
protected:
    void SetUp() override { reset_home(); }

    // A fresh, empty HOME for the next case of a table.
    void reset_home() {
        // The counter gives each home of a test a new name, such as home-1 and then home-2.
        // Earlier homes are left where they are.
        home_ = base_ / ("home-" + std::to_string(++homes_));
        fs::create_directory(home_);
    }

    // Every run is checked for a timeout and for an ending signal, so tests only need to look at
    // the status, the output and the files.
    Result run(const Args& args, const Env& env = {}) const {
        Result r = run_program(ZELTO_BINARY, home_, args, env);
        EXPECT_FALSE(r.timed_out) << "zelto did not finish";
        EXPECT_EQ(r.signal, 0) << "zelto was ended by a signal\n" << describe(r);
        return r;
    }

    // Where the program is expected to keep its configuration and its logs under HOME. Both paths
    // follow whatever home_ currently is.
    fs::path config_file() const { return home_ / ".config" / "zelto" / "config.json"; }
    fs::path log_dir() const { return home_ / ".cache" / "zelto" / "logs"; }

    // Writes a complete configuration: nothing needs fixing or logging at start.
    std::string write_full_config(const std::string& locale = "en_US",
                                  const std::string& level = "DEBUG") const {
        // The text is returned so a test can later check that the file's bytes are unchanged.
        std::string text = full_config(locale, level).dump(4);
        write_text(config_file(), text);
        return text;
    }

    std::string config_value(const std::string& key) const {
        // Throws, and so fails the test, if the file is missing or not JSON, if the key is absent,
        // or if the value is not a string.
        auto parsed = nlohmann::json::parse(read_text(config_file()));
        return parsed.at(key).get<std::string>();
    }

    // Only names of the form zelto-assistant-*.log with a size of zero count.
    std::vector<std::string> empty_log_files() const {
        std::vector<std::string> empty;
        for (const auto& name : names_in(log_dir()))
            if (name.rfind("zelto-assistant-", 0) == 0 && name.size() > 4 &&
                name.compare(name.size() - 4, 4, ".log") == 0 &&
                fs::file_size(log_dir() / name) == 0)
                empty.push_back(name);
        return empty;
    }

    // Declared before home_ and constructed before SetUp runs, so every home is created inside it.
    zelto::testing::TempDir base_;
    fs::path home_;
    int homes_ = 0;
};

// ---------------------------------------------------------------- help and version

TEST_F(CliTest, RootHelpAliasesPrintTheSameHelp) {
    // The other aliases are compared byte for byte with this output.
    const Result reference = run({"help"});
    ASSERT_EQ(reference.status, 0) << describe(reference);
    EXPECT_EQ(reference.out.rfind(ROOT_HELP_START, 0), 0u) << reference.out;
    EXPECT_EQ(reference.err, "");
    expect_command_list(reference.out);

    // "help help" must print the root help itself, not the help of a subcommand.
    for (const Args& args : {Args{"-h"}, Args{"--help"}, Args{"help", "help"}}) {
        SCOPED_TRACE(args.front() + (args.size() > 1 ? " " + args[1] : ""));
        Result r = run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, reference.out);
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(CliTest, VersionAliasesPrintOnlyTheVersion) {
    const Args cases[] = {
        {"-V"}, {"--version"}, {"version"}, {"help", "version"}, {"version", "extra", "words"}};
    // Words after "version" are ignored, so the last case still prints only the version line.
    for (const Args& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        Result r = run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, VERSION_LINE);
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(CliTest, UnknownOptionsReportTheWordAndShowRootHelp) {
    // Unknown options print the error on standard error and the full root help on standard output,
    // with status 2.
    const std::string root_help = run({"help"}).out;
    const struct {
        Args args;
        std::string word;
    } cases[] = {{{"--lines", "5"}, "--lines"}, {{"help", "-h"}, "-h"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        Result r = run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "Unknown command: " + c.word + "\n");
        EXPECT_EQ(r.out, root_help);
    }
}

TEST_F(CliTest, UnknownWordsGetOneLineWithTheClosestCommandOrWhereQuestionsGo) {
    const std::string question_hint =
        "To ask a question, write it after \"zelto ask\", or run \"zelto\" for the interface; "
        "\"zelto help\" lists the commands.\n";
    const struct {
        Args args;
        std::string err;
    } cases[] = {
        {{"how do I free disk space"},
         "Unknown command \"how do I free disk space\". " + question_hint},
        {{"nosuch"}, "Unknown command \"nosuch\". " + question_hint},
        {{"help", "nosuch"}, "Unknown command \"nosuch\". " + question_hint},
        {{"lgos"}, "Unknown command \"lgos\". Did you mean \"zelto logs\"?\n"},
        {{"int", "--help"}, "Unknown command \"int\". Did you mean \"zelto init\"?\n"},
        {{"set-defualt", "agent"},
         "Unknown command \"set-defualt\". Did you mean \"zelto set-default\"?\n"},
        {{"completions"}, "Unknown command \"completions\". Did you mean \"zelto completion\"?\n"},
        {{"why\x1b[2J"}, "Unknown command \"why\". " + question_hint}, // no sequence passes
    };
    // Near-misses get a "Did you mean" line, and other words get the hint about asking. In the
    // last case the escape sequence is dropped from the echoed word, which is shown as "why".
    // Every case exits with status 2 and prints nothing on standard output.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        Result r = run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "") << "no page of help after the line";
    }
}

TEST_F(CliTest, SetDefaultHelpAliasesPrintTheSameHelp) {
    // Bare "set-default" prints its help with status 0, just like its help flags.
    const Args cases[] = {
        {"set-default"}, {"set-default", "-h"}, {"set-default", "--help"}, {"help", "set-default"}};
    std::string first;
    for (const Args& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        Result r = run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind(SET_DEFAULT_HELP_START, 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
        // The first output becomes the reference, so the first case is compared with itself and
        // the others with it.
        if (first.empty()) first = r.out;
        EXPECT_EQ(r.out, first);
    }
}

TEST_F(CliTest, SubcommandHelpNamesTheCommandAndItsArguments) {
    const struct {
        Args args;
        std::vector<std::string> mentions;
    } cases[] = {
        {{"set-default", "agent", "-h"}, {"zelto set-default agent", "Select default agent"}},
        {{"help", "set-default", "log-level"}, {"LEVEL", "Log level (DEBUG/INFO/WARNING/ERROR)"}},
        {{"init", "-h"}, {"zelto init", "Initialize Kelvane"}},
        {{"help", "init"}, {"zelto init", "Initialize Kelvane"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        Result r = run(c.args);
        EXPECT_EQ(r.status, 0) << describe(r);
        for (const auto& text : c.mentions)
            EXPECT_NE(r.out.find(text), std::string::npos) << r.out;
    }
}

TEST_F(CliTest, HelpForUnknownSetDefaultSubcommandReportsIt) {
    // Asking for help on an unknown subcommand still exits 0, but it names the word on standard
    // error.
    Result r = run({"help", "set-default", "nosuch"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("nosuch"), std::string::npos) << describe(r);
}

TEST_F(CliTest, UnfinishedCommandsFailWithOneLine) {
    // Without arguments the program wants a terminal, which the tests do not give it.
    const Args cases[] = {{"init"}, {"llm"}, {"set-default", "agent"}, {}};
    for (const Args& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        Result r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(r.err.empty());
        // Exactly one newline, and it is the final character, means one line of output.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.back(), '\n');
    }
}

TEST_F(CliTest, WithoutATerminalTheInterfaceSaysSoAndLogsNoFatalError) {
    Result r = run({});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "The full-screen interface needs a terminal.\n");
    // The log directory may not exist at all. If it does, no file in it may record a fatal error.
    if (fs::exists(log_dir())) {
        for (const auto& name : names_in(log_dir()))
            EXPECT_EQ(read_text(log_dir() / name).find("Fatal error"), std::string::npos) << name;
    }
}

TEST_F(CliTest, HelpOfSetDefaultWithItsHelpFlagPrintsTheSetDefaultHelp) {
    for (const Args& args :
         {Args{"help", "set-default", "-h"}, Args{"help", "set-default", "--help"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        Result r = run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // The reference output is produced by a separate run on each pass.
        EXPECT_EQ(r.out, run({"set-default", "-h"}).out);
    }
}

TEST_F(CliTest, ParserErrorsAreInTheDisplayLanguageWithTheirArgumentsInOrder) {
    const struct {
        std::string locale;
        Args args;
        std::string says;
    } cases[] = {
        {"en_US", {"logs", "a", "b", "c"}, "The following arguments were not expected: a b c"},
        {"en_US", {"init", "extra"}, "The following argument was not expected: extra"},
        {"en_US", {"set-default", "locale", "fr_FR"}, "fr_FR is not one of: en_US, zh_CN"},
        {"en_US", {"logs", "-n"}, "--lines: a value is missing"},
        {"en_US", {"set-default", "log-level"}, "LEVEL is required"},
        {"en_US", {"completion", "tcsh"}, "tcsh is not one of: bash, zsh, fish"},
        {"zh_CN", {"logs", "a", "b", "c"}, "以下参数不应出现：a b c"},
        {"zh_CN", {"set-default", "locale", "fr_FR"}, "fr_FR不是可选值之一：en_US, zh_CN"},
        {"zh_CN", {"logs", "-n"}, "--lines：缺少值"},
        {"zh_CN", {"set-default", "log-level"}, "缺少LEVEL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale + " " + testing::PrintToString(c.args));
        // The same HOME is reused, so each case overwrites the configuration with its own locale.
        write_full_config(c.locale);
        Result r = run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        if (c.locale == "zh_CN") {
            // In Chinese, the messages must not fall back to fragments of the English wording.
            for (const char* english : {"required", "expected", "not in", "missing", "received"})
                EXPECT_EQ(r.err.find(english), std::string::npos) << r.err;
        }
    }
}

TEST_F(CliTest, InitRejectsExtraArguments) {
    Result r = run({"init", "extra"});
    EXPECT_EQ(r.status, 2) << describe(r);
}

// ---------------------------------------------------------------- log level

TEST_F(CliTest, SetLogLevelDebugStoresItAndPrintsTestMessages) {
    // The lower-case "debug" is accepted and stored in upper case.
    Result r = run({"set-default", "log-level", "debug"});
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(config_value("log_level"), "DEBUG");
    EXPECT_EQ(r.out, "✓ Log level successfully set to: DEBUG\n✓ Logging system initialized\n");
    // After the level is set, the program logs one test message per level to standard error, and
    // has_log_line checks their exact form.
    EXPECT_TRUE(has_log_line(r.err, "INFO", "Log level has been set to: DEBUG")) << r.err;
    EXPECT_TRUE(has_log_line(r.err, "DEBUG", "This is a DEBUG level test message")) << r.err;
    EXPECT_TRUE(has_log_line(r.err, "WARNING", "This is a WARNING level test message")) << r.err;
    EXPECT_TRUE(has_log_line(r.err, "ERROR", "This is an ERROR level test message")) << r.err;
}

TEST_F(CliTest, SetLogLevelWarningHidesLowerMessages) {
    // Surrounding spaces are trimmed: " warning " is stored as WARNING, and messages below WARNING
    // are hidden.
    Result r = run({"set-default", "log-level", " warning "});
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(config_value("log_level"), "WARNING");
    EXPECT_EQ(r.out, "✓ Log level successfully set to: WARNING\n✓ Logging system initialized\n");
    EXPECT_EQ(r.err.find("This is a DEBUG level test message"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("This is an INFO level test message"), std::string::npos) << r.err;
    EXPECT_TRUE(has_log_line(r.err, "WARNING", "This is a WARNING level test message")) << r.err;
    EXPECT_TRUE(has_log_line(r.err, "ERROR", "This is an ERROR level test message")) << r.err;
}

TEST_F(CliTest, InvalidLogLevelLeavesConfigUnchanged) {
    // The file's exact bytes are kept so a rejected value can be shown to change nothing.
    const std::string before = write_full_config("en_US", "INFO");
    Result r = run({"set-default", "log-level", "verbose"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Invalid log level: verbose"), std::string::npos) << r.err;
    EXPECT_EQ(read_text(config_file()), before);
}

// ---------------------------------------------------------------- display language

TEST_F(CliTest, SetLocaleConfirmsInTheNewLanguageAndSwitchesHelp) {
    // The confirmation already uses the newly chosen language.
    Result r = run({"set-default", "locale", "zh_CN"});
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.out, "✓ 显示语言已设置为：zh_CN\n");
    EXPECT_EQ(config_value("locale"), "zh_CN");

    // A later run reads the stored locale, so the help comes out in Chinese and with the same
    // command list.
    Result help = run({"help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind(CHINESE_HELP_START, 0), 0u) << help.out;
    expect_command_list(help.out);
}

TEST_F(CliTest, UnsupportedLocaleIsRejected) {
    const std::string before = write_full_config("en_US");
    // Locale codes are case-sensitive, so "zh_cn" is rejected like an unknown code.
    for (const char* code : {"fr_FR", "zh_cn"}) {
        SCOPED_TRACE(code);
        Result r = run({"set-default", "locale", code});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(read_text(config_file()), before);
    }
}

TEST_F(CliTest, FirstStartStoresTheLanguageOfTheEnvironment) {
    // LC_ALL outranks LANG, and C.UTF-8 maps to en_US. An empty LC_ALL is skipped in favour of
    // LANG. LANGUAGE supplies the first entry of its list, and no variable at all gives en_US.
    const struct {
        Env env;
        std::string locale;
    } cases[] = {
        {{{"LANG", "zh_CN.UTF-8"}}, "zh_CN"},
        {{{"LC_ALL", "C.UTF-8"}, {"LANG", "zh_CN.UTF-8"}}, "en_US"},
        {{{"LC_ALL", ""}, {"LANG", "zh_CN.UTF-8"}}, "zh_CN"},
        {{{"LANGUAGE", "zh_CN:en_US"}}, "zh_CN"},
        {{}, "en_US"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.env));
        // Each case needs a home without a configuration, so that the run is a first start.
        reset_home();
        Result r = run({"help"}, c.env);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(config_value("locale"), c.locale);
        const std::string& start = c.locale == "zh_CN" ? CHINESE_HELP_START : ROOT_HELP_START;
        EXPECT_EQ(r.out.rfind(start, 0), 0u) << r.out;
    }
}

TEST_F(CliTest, UnsupportedConfiguredLocaleIsKeptAndTheEnvironmentDecides) {
    const std::string before = write_full_config("fr_FR");
    // The unsupported stored value is left in the file, and LANG decides the language of this run.
    Result r = run({"help"}, {{"LANG", "zh_CN.UTF-8"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind(CHINESE_HELP_START, 0), 0u) << r.out;
    EXPECT_EQ(read_text(config_file()), before);
}

// ---------------------------------------------------------------- configuration file

TEST_F(CliTest, FirstRunWritesTheDefaultConfigPrivately) {
    // The configuration is written even when the command itself fails.
    const Args cases[] = {{"version"}, {"nosuch"}, {"set-default", "log-level", "verbose"}};
    for (const Args& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        reset_home();
        run(args);
        ASSERT_TRUE(fs::is_regular_file(config_file()));
        EXPECT_EQ(read_text(config_file()), default_config("en_US"));
        // mode_of is compared with the whole permission set, so any group or other bit fails the
        // check. The expected mode is 0600.
        EXPECT_EQ(mode_of(config_file()), fs::perms::owner_read | fs::perms::owner_write);
    }
}

TEST_F(CliTest, DamagedConfigIsKeptBesideTheRepairedOne) {
    // The JSON is cut off in the middle, so it cannot be parsed.
    const std::string damaged = R"({"backend": "openai", "openai": {"api_key": "sk-secret")";
    write_text(config_file(), damaged);
    const auto started = std::chrono::system_clock::now();
    // TZ=UTC makes the program stamp the backup name in UTC, which timegm reads back below.
    Result r = run({"version"}, {{"TZ", "UTC"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, VERSION_LINE);

    const std::regex backup_name(R"(config\.json\.broken-(\d{8}-\d{6}))");
    std::vector<std::string> backups;
    // Anything in the directory other than the configuration and its lock file counts as a backup,
    // and exactly one is expected.
    for (const auto& name : names_in(config_file().parent_path()))
        if (name != "config.json" && name != "config.json.lock") backups.push_back(name);
    ASSERT_EQ(backups.size(), 1u) << testing::PrintToString(backups);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(backups[0], match, backup_name)) << backups[0];
    std::tm tm{};
    // strptime fills only the date and time fields. timegm reads them as UTC to give a time_point
    // to compare with `started`.
    ASSERT_NE(strptime(match[1].str().c_str(), "%Y%m%d-%H%M%S", &tm), nullptr);
    auto stamped = std::chrono::system_clock::from_time_t(timegm(&tm));
    // A two-minute margin allows for slow machines and for the whole-second rounding of the name.
    EXPECT_LT(std::chrono::abs(stamped - started), std::chrono::minutes(2)) << backups[0];

    const fs::path backup = config_file().parent_path() / backups[0];
    EXPECT_EQ(read_text(backup), damaged);
    EXPECT_EQ(mode_of(backup), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(read_text(config_file()), default_config("en_US"));
}

TEST_F(CliTest, DamagedConfigDoesNotOverwriteAnEarlierBackup) {
    // Earlier backups for every second the run may take place in.
    std::map<fs::path, std::string> earlier;
    // s from -2 to 5 makes eight backups, one for each second from two before now to five after.
    // Whatever second the program stamps, its first-choice name is already taken, so it must pick
    // another.
    for (int s = -2; s <= 5; ++s) {
        fs::path path = config_file();
        path += ".broken-" + utc_stamp(std::chrono::seconds(s));
        earlier[path] = "earlier damaged bytes " + std::to_string(s);
        write_text(path, earlier[path]);
    }
    const std::string damaged = R"({"openai": {"api_key": "sk-new")";
    write_text(config_file(), damaged);
    Result r = run({"version"}, {{"TZ", "UTC"}});
    EXPECT_EQ(r.status, 0) << describe(r);

    for (const auto& [path, text] : earlier)
        EXPECT_EQ(read_text(path), text) << path;
    // The new backup may have any name with the broken- prefix; only its content is checked.
    bool kept = false;
    for (const auto& name : names_in(config_file().parent_path()))
        kept = kept || (name.rfind("config.json.broken-", 0) == 0 &&
                        read_text(config_file().parent_path() / name) == damaged);
    EXPECT_TRUE(kept) << "the new damaged bytes are not kept anywhere";
}

TEST_F(CliTest, NonAsciiValuesAreKeptUnescaped) {
    // Non-ASCII text goes into model, default_app and a key, and must survive a rewrite.
    auto config = full_config("en_US", "DEBUG");
    config["openai"]["model"] = "模型-é";
    config["zelto"]["default_app"] = "智能助手";
    config["zelto"]["api_key"] = "sk-秘密";
    write_text(config_file(), config.dump(4));

    Result r = run({"set-default", "log-level", "info"});
    ASSERT_EQ(r.status, 0) << describe(r);
    const std::string text = read_text(config_file());
    EXPECT_EQ(text.find("\\u"), std::string::npos) << text;
    EXPECT_NE(text.find("\"智能助手\""), std::string::npos) << text;
    config["log_level"] = "INFO";
    EXPECT_EQ(text, config.dump(4));
}

TEST_F(CliTest, UnwritableConfigDirectoryFailsWithOneLine) {
    // A plain file named .config stops the configuration directory from being created.
    write_text(home_ / ".config", "not a directory");
    Result r = run({"set-default", "log-level", "info"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.back(), '\n');
}

// Commands that save nothing work without a writable home; only warnings reach the
// terminal, and only commands that must save fail.
TEST_F(CliTest, WithoutAWritableHomeCommandsThatSaveNothingWork) {
    // Both .config and .cache are plain files, so neither the configuration nor the logs can be
    // written.
    write_text(home_ / ".config", "not a directory");
    write_text(home_ / ".cache", "not a directory");
    const struct {
        Args args;
        int status;
        std::string shown;
    } cases[] = {
        {{"version"}, 0, VERSION_LINE},
        {{"help"}, 0, ROOT_HELP_START},
        {{"help", "init"}, 0, "zelto init"},
        {{"logs"}, 0, "No log file found\n"},
        {{"set-default", "log-level", "info"}, 1, ""},
    };
    // Every line that is kept on standard error must be a log line at WARNING or ERROR.
    static const std::regex warning_or_worse(R"(.* - (WARNING|ERROR) - .*)");
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        Result r = run(c.args);
        EXPECT_EQ(r.status, c.status) << describe(r);
        EXPECT_NE(r.out.find(c.shown), std::string::npos) << r.out;
        auto lines = lines_of(r.err);
        // The failing save is allowed one last line that is not a log line.
        if (c.status != 0 && !lines.empty()) lines.pop_back(); // the failed save's one line
        for (const auto& line : lines)
            EXPECT_TRUE(std::regex_match(line, warning_or_worse)) << line;
    }
}

// A directory, a FIFO or a link to an endless device where the file belongs: every
// command answers at once, the defaults serve and nothing is written over it.
TEST_F(CliTest, SomethingOtherThanAFileInPlaceOfTheConfigIsLeftAlone) {
    const struct {
        const char* name;
        void (*make)(const fs::path&);
    } kinds[] = {
        {"directory", [](const fs::path& p) { fs::create_directories(p / "inside"); }},
        {"fifo", [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); }},
        {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
    };
    // The FIFO and /dev/zero cases would block or read forever if they were opened as files. The
    // time limit in run turns such a hang into a failure.
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        reset_home();
        fs::create_directories(config_file().parent_path());
        kind.make(config_file());
        // symlink_status does not follow the link, so the link itself is recorded. The same type
        // must remain after both runs.
        const auto type = fs::symlink_status(config_file()).type();
        Result r = run({"version"});
        EXPECT_EQ(r.status, 0) << describe(r);
        EXPECT_EQ(r.out, VERSION_LINE);
        EXPECT_NE(r.err.find("is not a regular file"), std::string::npos) << r.err;
        // Commands that must save fail with status 1 and leave the object in place.
        EXPECT_EQ(run({"set-default", "log-level", "info"}).status, 1);
        EXPECT_EQ(fs::symlink_status(config_file()).type(), type);
        // Neither a backup nor a lock file may be left beside the object.
        EXPECT_EQ(names_in(config_file().parent_path()), std::vector<std::string>{"config.json"});
    }
}

TEST_F(CliTest, NoLogLineShowsAKeyFromTheConfiguration) {
    // A marker string: the test fails if it appears anywhere in the output or the log files.
    const std::string canary = "sk-CANARY-91c2";
    auto config = full_config("en_US", "DEBUG");
    config["openai"]["api_key"] = canary;
    // The marker is also placed inside the base_url, as the user-info part of the address.
    config["openai"]["base_url"] = "http://user:" + canary + "@models.example/v1";
    config["zelto"]["api_key"] = canary;
    const std::string whole = config.dump(4);
    const std::string damaged = whole.substr(0, whole.find(canary) + canary.size());
    // Two runs read the damaged text and two read the whole file, which covers both the error path
    // and normal logging at DEBUG.
    const std::vector<std::pair<std::string, Args>> runs = {
        {damaged, {"version"}},
        {damaged, {"logs"}},
        {whole, {"set-default", "log-level", "debug"}},
        {whole, {"logs", "-n", "500"}},
    };
    std::string seen;
    for (const auto& [text, args] : runs) {
        write_text(config_file(), text);
        Result r = run(args);
        // Output from every run is collected so a single search covers all of it.
        seen += r.out + r.err;
    }
    for (const auto& name : names_in(log_dir())) {
        seen += read_text(log_dir() / name);
        // Each log file must also have mode 0600.
        EXPECT_EQ(mode_of(log_dir() / name), fs::perms::owner_read | fs::perms::owner_write)
            << name;
    }
    // The parse error is reported by position only, and the line number matches the line the dump
    // was cut on.
    EXPECT_TRUE(std::regex_search(seen, std::regex(R"(at line 4, column \d+ of )"))) << seen;
    EXPECT_EQ(seen.find(canary), std::string::npos) << seen;
}

// ---------------------------------------------------------------- logs

TEST_F(CliTest, LogsShowTheLastLinesWithoutTrailingWhitespace) {
    // A full configuration means the start-up has nothing to repair or log before the log file is
    // read.
    write_full_config();
    write_text(log_dir() / ("zelto-assistant-" + utc_stamp() + ".log"),
               "line one   \nline two\t\nline three \r\n  indented four  \nfive\n");
    const struct {
        Args args;
        std::string out;
    } cases[] = {
        {{"logs", "-n", "3"}, "line three\n  indented four\nfive\n"},
        {{"logs", "--lines", "1"}, "five\n"},
        {{"logs", "-n", "50"}, "line one\nline two\nline three\n  indented four\nfive\n"},
        {{"logs"}, "line one\nline two\nline three\n  indented four\nfive\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        Result r = run(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
    }
}

TEST_F(CliTest, LogsPrintOnlyTextSafeForTheTerminal) {
    write_full_config();
    // A file of an older version, whose messages kept what servers sent them.
    write_text(log_dir() / ("zelto-assistant-" + utc_stamp() + ".log"),
               "user: \x1b]52;c;ZXZpbA==\x07" "eve\x1b[2J\x1b]0;owned\x07 \xe2\x80\xae" "txt.exe\n");
    Result r = run({"logs"});
    EXPECT_EQ(r.status, 0);
    // Neither ESC nor BEL may reach the output, and neither may the bidi override bytes, while the
    // visible text "eve" still does.
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\x07'), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\xe2\x80\xae"), std::string::npos) << "a bidi override reorders the line";
    EXPECT_NE(r.out.find("eve"), std::string::npos) << r.out;
}

TEST_F(CliTest, LogsWithNothingLoggedSayThereIsNoLog) {
    write_full_config();
    Result r = run({"logs"});
    EXPECT_EQ(r.status, 0) << describe(r);
    // Either message is accepted, but the program must not leave an empty log file behind.
    EXPECT_TRUE(r.out == "No log file found\n" || r.out == "No non-empty log file found\n")
        << r.out;
    EXPECT_EQ(empty_log_files(), std::vector<std::string>{});
}

TEST_F(CliTest, LogsRejectBadLineCounts) {
    write_full_config();
    // Zero, a word that is not a number and a negative value given in the "--lines=" form are all
    // rejected with status 2.
    const Args cases[] = {{"logs", "-n", "0"}, {"logs", "-n", "abc"}, {"logs", "--lines=-1"}};
    for (const Args& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        Result r = run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(r.err.empty());
    }
}

TEST_F(CliTest, NoEmptyLogFileRemainsAfterACommand) {
    // Succeeding and failing commands alike must leave no empty log file.
    const Args cases[] = {{"version"},   {"nosuch"},     {"set-default", "log-level", "verbose"},
                          {"help"},      {"logs"},       {"completion", "tcsh"},
                          {"init", "x"}, {"set-default"}};
    for (const Args& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        reset_home();
        write_full_config();
        // An empty log file that already existed must be removed too.
        write_text(log_dir() / ("zelto-assistant-" + utc_stamp() + ".log"), "");
        run(args);
        EXPECT_EQ(empty_log_files(), std::vector<std::string>{});
    }
}

TEST_F(CliTest, OldLogFilesAreRemovedAtStart) {
    write_full_config();
    // A file stamped a day ago must survive, while the file stamped years back is removed.
    const std::string recent = "zelto-assistant-" + utc_stamp(-std::chrono::hours(24)) + ".log";
    write_text(log_dir() / "zelto-assistant-20200101-000000.log", "old line\n");
    write_text(log_dir() / "zelto-assistant-notadate.log", "undated line\n");
    write_text(log_dir() / recent, "recent line\n");
    Result r = run({"version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(fs::exists(log_dir() / "zelto-assistant-20200101-000000.log"));
    // A name with no readable date is kept, because its age cannot be read from it.
    EXPECT_EQ(read_text(log_dir() / "zelto-assistant-notadate.log"), "undated line\n");
    EXPECT_EQ(read_text(log_dir() / recent), "recent line\n");
}

// ---------------------------------------------------------------- completion

TEST_F(CliTest, CompletionInstallsTheScriptWhereTheShellLooks) {
    const struct {
        Env env;
        Args args;
        std::string path; // relative to HOME
        std::string marker;
    } cases[] = {
        {{{"SHELL", "/bin/bash"}, {"XDG_DATA_HOME", "{home}/data"}},
         {"completion"},
         "data/bash-completion/completions/zelto",
         "complete -F _zelto_completion zelto"},
        {{{"SHELL", "/bin/bash"}, {"XDG_DATA_HOME", ""}},
         {"completion"},
         ".local/share/bash-completion/completions/zelto",
         "complete -F _zelto_completion zelto"},
        {{{"SHELL", "/bin/bash"}},
         {"completion", "fish"},
         ".config/fish/completions/zelto.fish",
         "complete -c zelto"},
        {{}, {"completion", "zsh"}, ".local/share/zsh/site-functions/_zelto", "#compdef zelto"},
        {{{"SHELL", "/usr/bin/zsh"}},
         {"completion"},
         ".local/share/zsh/site-functions/_zelto",
         "#compdef zelto"},
        {{{"SHELL", "/bin/bash"}, {"FISH_VERSION", "3.6.0"}},
         {"completion"},
         ".config/fish/completions/zelto.fish",
         "complete -c zelto"},
    };
    // XDG_DATA_HOME chooses the bash directory when it is set, and an empty value counts as unset.
    // A shell named on the command line beats SHELL, FISH_VERSION beats SHELL, and zsh needs no
    // SHELL when it is named.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.env) + " " + testing::PrintToString(c.args));
        reset_home();
        Result r = run(c.args, c.env);
        const fs::path path = home_ / c.path;
        ASSERT_EQ(r.status, 0) << describe(r);
        // The first line gives the full path. More text must follow it.
        const std::string first_line = "✓ Completion installed to: " + path.string() + "\n";
        EXPECT_EQ(r.out.rfind(first_line, 0), 0u) << r.out;
        EXPECT_GT(r.out.size(), first_line.size()) << "no hint after the path";
        EXPECT_NE(read_text(path).find(c.marker), std::string::npos) << read_text(path);
    }
}

TEST_F(CliTest, CompletionRefusesUnknownShells) {
    // With no shell named, SHELL decides, and tcsh is refused with the fixed message and status 2.
    Result detected = run({"completion"}, {{"SHELL", "/bin/tcsh"}});
    EXPECT_EQ(detected.status, 2);
    EXPECT_EQ(detected.err, SHELL_UNKNOWN);
    EXPECT_EQ(detected.out, "");

    Result named = run({"completion", "tcsh"}, {{"SHELL", "/bin/bash"}});
    EXPECT_EQ(named.status, 2);
    EXPECT_EQ(named.out, "");
    // No completion directory may be created for a refused shell.
    EXPECT_FALSE(fs::exists(home_ / ".local" / "share"));
}

TEST_F(CliTest, CompletionFailsCleanlyWhenTheDirectoryCannotBeCreated) {
    // A plain file used as a parent makes creating the directory fail. The file itself must stay
    // unchanged.
    write_text(home_ / "plain-file", "x");
    Result r =
        run({"completion"}, {{"SHELL", "/bin/bash"}, {"XDG_DATA_HOME", "{home}/plain-file/data"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(r.err.empty());
    EXPECT_EQ(read_text(home_ / "plain-file"), "x");
}

TEST_F(CliTest, CompletionTwiceLeavesOneScript) {
    const Env env = {{"SHELL", "/bin/bash"}};
    const fs::path dir = home_ / ".local/share/bash-completion/completions";
    // A second install must replace the script, not add another file beside it.
    ASSERT_EQ(run({"completion"}, env).status, 0);
    const std::string first = read_text(dir / "zelto");
    ASSERT_EQ(run({"completion"}, env).status, 0);
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"zelto"});
    EXPECT_EQ(read_text(dir / "zelto"), first);
}

TEST_F(CliTest, InstalledBashScriptCompletesCommandsAndValues) {
    // The test is skipped, not failed, where bash is not installed.
    if (!fs::exists("/bin/bash")) GTEST_SKIP() << "bash is not installed";
    ASSERT_EQ(run({"completion", "bash"}).status, 0);
    const fs::path script = home_ / ".local/share/bash-completion/completions/zelto";
    // Prints the candidates for each command line, the last word being completed.
    write_text(home_ / "driver.sh", "source \"$1\"\n"
                                    "comp() { COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1));\n"
                                    "  _zelto_completion; echo \"${COMPREPLY[*]}\"; }\n"
                                    "comp zelto ''\n"
                                    "comp zelto set-default lo\n"
                                    "comp zelto set-default log-level ''\n"
                                    "comp zelto set-default locale ''\n"
                                    "comp zelto completion ''\n"
                                    "comp zelto logs -\n");
    // bash runs with the same clean environment and HOME as the program. The driver sources the
    // script and calls the completion function once for each comp line.
    Result r =
        run_program("/bin/bash", home_, {(home_ / "driver.sh").string(), script.string()}, {});
    ASSERT_EQ(r.status, 0) << describe(r);
    // One line of candidates for each comp call, in the order of the driver.
    EXPECT_EQ(r.out, "help version ask init logs llm set-default completion\n"
                     "log-level locale\n"
                     "DEBUG INFO WARNING ERROR\n"
                     "en_US zh_CN\n"
                     "bash zsh fish\n"
                     "-n --lines -h --help\n");
}

} // namespace
