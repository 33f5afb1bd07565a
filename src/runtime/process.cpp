#include "runtime/process.hpp"

#include "log/manager.hpp"
#include "platform/utf8.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string_view>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace zelto::runtime {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr std::size_t READ_CHUNK = 64 * 1024;
constexpr std::size_t STDERR_LIMIT = 64 * 1024 * 1024;
// Stderr read ahead of a read_output() caller; past it the reader waits, so that a child
// flooding stderr is slowed down to the caller's pace instead of filling our memory.
constexpr std::size_t STDERR_BACKLOG = 1024 * 1024;
// Exit polling period when the kernel offers no pidfd.
constexpr auto POLL_INTERVAL = 10ms;
// How long a child that outlived its loop is waited for after SIGKILL.
constexpr auto TEARDOWN_REAP_LIMIT = 500ms;

std::system_error errno_error(int err, const std::string& what) {
    return std::system_error(err, std::generic_category(), what);
}

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd)
        : fd_(fd) {}
    Fd(Fd&& other) noexcept
        : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    ~Fd() { reset(); }

    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Fd read;
    Fd write;
};

// A pipe end numbered 0-2 would be overwritten by the child's own dup2 actions before it is
// used, which happens when our process runs with a standard descriptor closed.
Fd above_stdio(Fd fd) {
    if (fd.get() > 2) return fd;
    int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) throw errno_error(errno, "fcntl");
    return Fd(moved);
}

// Close-on-exec, so that children started later (by us or by libraries) do not hold our ends
// open and keep end of file from arriving.
Pipe make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw errno_error(errno, "pipe2");
    Fd read(fds[0]);
    Fd write(fds[1]);
    return {above_stdio(std::move(read)), above_stdio(std::move(write))};
}

void check_spawn_call(int rc, const char* what) {
    if (rc != 0) throw errno_error(rc, what);
}

class SpawnActions {
public:
    SpawnActions() { check_spawn_call(posix_spawn_file_actions_init(&actions_), "spawn actions"); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
public:
    SpawnAttributes() { check_spawn_call(posix_spawnattr_init(&attr_), "spawn attributes"); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attr_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* get() { return &attr_; }

private:
    posix_spawnattr_t attr_;
};

std::vector<char*> c_strings(std::vector<std::string>& strings) {
    std::vector<char*> result;
    result.reserve(strings.size() + 1);
    for (auto& s : strings)
        result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

int decode_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return -1;
}

// A write to a pipe whose reader is gone raises SIGPIPE, which would end this whole program
// unless it ignores the signal. Block it around the write and swallow the one the write
// raised, leaving any that was already pending alone.
ssize_t write_without_sigpipe(int fd, const char* data, std::size_t size, int& error) {
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t old_mask;
    pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask);
    sigset_t pending;
    sigpending(&pending);
    bool was_pending = sigismember(&pending, SIGPIPE) == 1;

    ssize_t n = ::write(fd, data, size);
    error = n < 0 ? errno : 0;

    if (n < 0 && error == EPIPE && !was_pending) {
        timespec no_wait{};
        while (sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    return n;
}

} // namespace

namespace detail {

struct ProcessState {
    explicit ProcessState(asio::any_io_executor ex)
        : executor(ex)
        , out(ex)
        , err(ex)
        , in(ex)
        , pidfd(ex)
        , err_done(ex, SteadyClock::time_point::max())
        , err_news(ex, SteadyClock::time_point::max())
        , err_room(ex, SteadyClock::time_point::max()) {}
    ~ProcessState();
    ProcessState(const ProcessState&) = delete;
    ProcessState& operator=(const ProcessState&) = delete;

    asio::any_io_executor executor;
    log::Logger log;
    pid_t pid = -1;
    std::string program; // argv[0], for log lines

    asio::posix::stream_descriptor out;
    asio::posix::stream_descriptor err;
    asio::posix::stream_descriptor in;
    // Readable once the child has exited; closed when the kernel has no pidfd_open.
    asio::posix::stream_descriptor pidfd;

    // stdout bytes from out_pos on are not delivered yet; no LF lies in [out_pos, out_scanned).
    std::string out_buf;
    std::size_t out_pos = 0;
    std::size_t out_scanned = 0;
    bool out_eof = false;

    std::string err_buf;
    bool err_eof = false;
    // Never expires: cancelled to wake stderr_text() callers at stderr's end of file.
    asio::steady_timer err_done;
    // Stderr not yet delivered by read_output(), kept once a caller asked for it.
    bool err_streamed = false;
    std::string err_new;
    // Never expire: cancelled when err_new grew (or stderr ended), and when it was taken.
    asio::steady_timer err_news;
    asio::steady_timer err_room;

    std::string stdin_text;

    bool reaped = false;
    std::optional<int> status;
    // Set by terminate(): when the child exits, kill what is left of its group.
    bool sweep_group = false;
    // False for a child that shares our terminal and so our process group.
    bool own_group = true;
};

} // namespace detail

namespace {

using State = detail::ProcessState;

// The group id equals the child's pid and is ours for as long as the child is not reaped, so
// signalling the group is only safe (and only done) before that. A child that left its group,
// or shares ours, has no group of that id: it alone gets the signal.
void signal_group(pid_t pid, int sig) {
    if (::kill(-pid, sig) != 0 && errno == ESRCH) ::kill(pid, sig);
}

// The processes below `root` (not itself), from the parent ids of /proc/<pid>/stat.
std::vector<pid_t> descendants(pid_t root) {
    std::multimap<pid_t, pid_t> children;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(it->path() / "stat");
        std::string text;
        std::getline(stat, text);
        // "pid (comm) state ppid …": comm may hold blanks and parentheses.
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 1));
        char state = 0;
        pid_t parent = 0;
        if (rest >> state >> parent) children.emplace(parent, std::stoi(name));
    }
    std::vector<pid_t> found;
    std::vector<pid_t> pending{root};
    while (!pending.empty()) {
        const pid_t parent = pending.back();
        pending.pop_back();
        auto [first, last] = children.equal_range(parent);
        for (auto it = first; it != last; ++it) {
            found.push_back(it->second);
            pending.push_back(it->second);
        }
    }
    return found;
}

void signal_group(State& s, int sig) {
    if (s.reaped) return;
    if (s.own_group) {
        signal_group(s.pid, sig);
        return;
    }
    // A child on our terminal is in our group, which we must not signal: what it started (a
    // shell's program) and then the child itself get the signal one by one.
    for (pid_t pid : descendants(s.pid))
        ::kill(pid, sig);
    ::kill(s.pid, sig);
}

// Reaps the child if it has exited; true once it is reaped.
bool reap_now(State& s) {
    if (s.reaped) return true;
    if (s.sweep_group) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(s.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == s.pid)
            ::kill(-s.pid, SIGKILL);
    }
    int raw = 0;
    pid_t r;
    do {
        r = ::waitpid(s.pid, &raw, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return false;
    s.reaped = true;
    if (r == s.pid) {
        s.status = decode_status(raw);
        s.log->debug("process {} ({}) exited with status {}", s.pid, s.program, *s.status);
    } else {
        s.log->error("process {} ({}) was reaped elsewhere: {}", s.pid, s.program,
                     std::strerror(errno));
    }
    return true;
}

void throw_aborted() {
    throw boost::system::system_error(asio::error::operation_aborted);
}

asio::awaitable<void> throw_if_cancelled() {
    asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) throw_aborted();
}

// Waits until the child is reaped (true) or `deadline` passes (false).
asio::awaitable<bool> await_exit(std::shared_ptr<State> s,
                                 std::optional<SteadyClock::time_point> deadline) {
    std::optional<asio::steady_timer> timer;
    if (deadline) timer.emplace(s->executor, *deadline);
    for (;;) {
        // Checked before every wait: the pidfd's readiness is reported as an edge, which is
        // lost when no wait is pending at that moment.
        if (reap_now(*s)) co_return true;
        if (deadline && SteadyClock::now() >= *deadline) co_return false;

        boost::system::error_code pid_error;
        if (s->pidfd.is_open() && timer) {
            auto [order, ec, timer_ec] =
                co_await asio::experimental::make_parallel_group(
                    s->pidfd.async_wait(asio::posix::descriptor_base::wait_read, asio::deferred),
                    timer->async_wait(asio::deferred))
                    .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
            if (order[0] == 0) pid_error = ec;
        } else if (s->pidfd.is_open()) {
            auto [ec] = co_await s->pidfd.async_wait(asio::posix::descriptor_base::wait_read,
                                                     asio::as_tuple(asio::use_awaitable));
            pid_error = ec;
        } else {
            auto until = SteadyClock::now() + POLL_INTERVAL;
            if (deadline && *deadline < until) until = *deadline;
            asio::steady_timer poll(s->executor, until);
            co_await poll.async_wait(asio::as_tuple(asio::use_awaitable));
        }
        co_await throw_if_cancelled();
        if (pid_error && pid_error != asio::error::operation_aborted) {
            s->log->warn("waiting on the pidfd of process {} failed ({}); polling instead", s->pid,
                         pid_error.message());
            s->pidfd.close(pid_error);
        }
    }
}

// Reads one chunk of stdout onto the end of the buffer; output read before a cancellation is
// kept.
asio::awaitable<void> fill_stdout(std::shared_ptr<State> s) {
    std::size_t old_size = s->out_buf.size();
    s->out_buf.resize(old_size + READ_CHUNK);
    auto [ec, n] =
        co_await s->out.async_read_some(asio::buffer(s->out_buf.data() + old_size, READ_CHUNK),
                                        asio::as_tuple(asio::use_awaitable));
    s->out_buf.resize(old_size + n);
    if (ec == asio::error::eof) {
        s->out_eof = true;
    } else if (ec) {
        throw boost::system::system_error(ec);
    }
}

std::string take_stdout(State& s, std::size_t end) {
    std::string taken = s.out_buf.substr(s.out_pos, end - s.out_pos);
    s.out_pos = end;
    if (s.out_scanned < s.out_pos) s.out_scanned = s.out_pos;
    // Drop delivered bytes once they make up most of the buffer, keeping erasure linear.
    if (s.out_pos == s.out_buf.size() || s.out_pos * 2 > s.out_buf.size()) {
        s.out_buf.erase(0, s.out_pos);
        s.out_scanned -= s.out_pos;
        s.out_pos = 0;
    }
    return taken;
}

// How much of `text` (output not delivered yet) to deliver now: whole lines within `max`
// bytes; a line longer than `max` is cut at a character boundary, and at end of file the rest
// counts as a line. 0 while only an unfinished line is there.
std::size_t ready_end(std::string_view text, std::size_t max, bool eof) {
    if (text.empty()) return 0;
    if (eof && text.size() <= max) return text.size();
    const auto lf = text.substr(0, max).rfind('\n');
    if (lf != std::string_view::npos) return lf + 1;
    if (text.size() < max) return 0;
    std::size_t end = max;
    while (end > 0 && platform::is_continuation_byte(text[end]))
        --end;
    return end == 0 ? max : end;
}

asio::awaitable<void> drain_stderr(std::shared_ptr<State> s) {
    std::string chunk(READ_CHUNK, '\0');
    boost::system::error_code ec;
    while (!ec) {
        std::size_t n = 0;
        std::tie(ec, n) = co_await s->err.async_read_some(asio::buffer(chunk),
                                                          asio::as_tuple(asio::use_awaitable));
        std::size_t room = STDERR_LIMIT - std::min(STDERR_LIMIT, s->err_buf.size());
        s->err_buf.append(chunk, 0, std::min(n, room));
        if (!s->err_streamed || n == 0) continue;
        s->err_new.append(chunk, 0, n);
        s->err_news.cancel();
        while (s->err_new.size() > STDERR_BACKLOG && s->err.is_open())
            co_await s->err_room.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    if (ec != asio::error::eof && ec != asio::error::operation_aborted)
        s->log->warn("reading stderr of process {} failed: {}", s->pid, ec.message());
    s->err_eof = true;
    s->err_done.cancel();
    s->err_news.cancel();
}

asio::awaitable<void> feed_stdin(std::shared_ptr<State> s) {
    const std::string& text = s->stdin_text;
    std::size_t done = 0;
    while (done < text.size()) {
        int error = 0;
        ssize_t n = write_without_sigpipe(s->in.native_handle(), text.data() + done,
                                          text.size() - done, error);
        if (n >= 0) {
            done += static_cast<std::size_t>(n);
        } else if (error == EAGAIN || error == EWOULDBLOCK) {
            auto [ec] = co_await s->in.async_wait(asio::posix::descriptor_base::wait_write,
                                                  asio::as_tuple(asio::use_awaitable));
            if (ec) break; // closed by the destructor
        } else if (error != EINTR) {
            // EPIPE: the child exited or closed its stdin without reading everything.
            if (error != EPIPE)
                s->log->warn("writing stdin of process {} failed: {}", s->pid,
                             std::strerror(error));
            break;
        }
    }
    boost::system::error_code ignored;
    s->in.close(ignored);
    s->stdin_text = std::string();
}

asio::awaitable<void> reap_later(std::shared_ptr<State> s) {
    try {
        co_await await_exit(s, std::nullopt);
    } catch (const std::exception& e) {
        s->log->error("process {} ({}) could not be reaped: {}", s->pid, s->program, e.what());
    }
}

// Waits up to `limit` for a child that was sent SIGKILL, blocking the thread.
bool reap_blocking(State& s, std::chrono::milliseconds limit) {
    const auto until = SteadyClock::now() + limit;
    bool reaped = false;
    while (!(reaped = reap_now(s)) && SteadyClock::now() < until) {
        if (s.pidfd.is_open()) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now());
            pollfd p{s.pidfd.native_handle(), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(std::max<long>(1, left.count())));
        } else {
            std::this_thread::sleep_for(1ms);
        }
    }
    return reaped;
}

} // namespace

namespace detail {

// Reached unreaped only when the loop that was to reap the child went away first (it was
// stopped or destroyed): no loop runs any more, so waiting here holds nothing up.
ProcessState::~ProcessState() {
    if (pid <= 0 || reaped) return;
    signal_group(*this, SIGKILL);
    if (!reap_blocking(*this, TEARDOWN_REAP_LIMIT))
        log->error("process {} ({}) survived SIGKILL for {} ms; left to init", pid, program,
                   TEARDOWN_REAP_LIMIT.count());
}

} // namespace detail

ProcessOptions shell_command(std::string line) {
    ProcessOptions options;
    options.argv = {"/bin/sh", "-c", std::move(line)};
    return options;
}

ChildProcess::ChildProcess(std::shared_ptr<detail::ProcessState> state)
    : state_(std::move(state)) {}

std::unique_ptr<ChildProcess> ChildProcess::start(asio::any_io_executor executor,
                                                  ProcessOptions options) {
    auto log = log::get_logger("runtime.process");
    if (options.argv.empty()) throw errno_error(EINVAL, "cannot start a process: empty command");
    const std::string program = options.argv.front();
    using Stdin = ProcessOptions::Stdin;
    const bool piped = !options.share_terminal;
    if (!piped && (options.stdin_mode != Stdin::Inherit || options.merge_stderr))
        throw errno_error(EINVAL, "cannot start " + program + ": its streams are the terminal's");

    std::optional<Pipe> out;
    if (piped) out = make_pipe();
    std::optional<Pipe> err;
    if (piped && !options.merge_stderr) err = make_pipe();
    std::optional<Pipe> in;
    if (options.stdin_mode == Stdin::Text) in = make_pipe();

    SpawnActions actions;
    if (in) {
        check_spawn_call(posix_spawn_file_actions_adddup2(actions.get(), in->read.get(), 0),
                         "spawn actions");
    } else if (options.stdin_mode == Stdin::Close) {
        // /dev/null rather than a closed descriptor 0, which the child's next open would take.
        check_spawn_call(
            posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0),
            "spawn actions");
    }
    if (out) {
        check_spawn_call(posix_spawn_file_actions_adddup2(actions.get(), out->write.get(), 1),
                         "spawn actions");
        check_spawn_call(posix_spawn_file_actions_adddup2(
                             actions.get(), err ? err->write.get() : out->write.get(), 2),
                         "spawn actions");
    }
    if (options.cwd)
        check_spawn_call(posix_spawn_file_actions_addchdir_np(actions.get(), options.cwd->c_str()),
                         "spawn actions");
    // Descriptors that some library opened without close-on-exec stay with us.
    check_spawn_call(posix_spawn_file_actions_addclosefrom_np(actions.get(), 3), "spawn actions");

    // Our own mask and handlers (the UI blocks, catches or ignores several signals) must not
    // leak into the child; ignored dispositions in particular survive exec.
    SpawnAttributes attributes;
    sigset_t none;
    sigemptyset(&none);
    check_spawn_call(posix_spawnattr_setsigmask(attributes.get(), &none), "spawn attributes");
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    check_spawn_call(posix_spawnattr_setsigdefault(attributes.get(), &all), "spawn attributes");
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (piped) {
        check_spawn_call(posix_spawnattr_setpgroup(attributes.get(), 0), "spawn attributes");
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    check_spawn_call(posix_spawnattr_setflags(attributes.get(), flags), "spawn attributes");

    auto argv = c_strings(options.argv);
    std::vector<char*> envp;
    if (options.env) envp = c_strings(*options.env);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], actions.get(), attributes.get(), argv.data(),
                          options.env ? envp.data() : environ);
    if (rc != 0) {
        log->warn("cannot start {}: {}", program, std::strerror(rc));
        throw errno_error(rc, "cannot start " + program);
    }
    log->debug("started process {} ({})", pid, program);

    // The child's ends close here, at the latest when this function returns, so that end of
    // file arrives when the child (and whatever inherited them) is done.
    if (out) out->write.reset();
    if (err) err->write.reset();
    if (in) in->read.reset();

    try {
        auto state = std::make_shared<State>(executor);
        state->log = log;
        state->pid = pid;
        state->program = program;
        state->own_group = piped;
        if (out) {
            state->out.assign(out->read.get());
            out->read.release();
        } else {
            state->out_eof = true;
        }
        if (err) {
            state->err.assign(err->read.get());
            err->read.release();
        } else {
            state->err_eof = true;
        }
        int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (pidfd >= 0) {
            state->pidfd.assign(pidfd);
        } else {
            log->debug("pidfd_open failed ({}); polling for the exit of process {}",
                       std::strerror(errno), pid);
        }
        if (in) {
            state->in.assign(in->write.get());
            in->write.release();
            state->in.non_blocking(true);
            state->stdin_text = std::move(options.stdin_text);
        }

        auto child = std::unique_ptr<ChildProcess>(new ChildProcess(state));
        if (err) asio::co_spawn(executor, drain_stderr(state), asio::detached);
        if (in) {
            if (state->stdin_text.empty()) {
                boost::system::error_code ignored;
                state->in.close(ignored);
            } else {
                asio::co_spawn(executor, feed_stdin(state), asio::detached);
            }
        }
        return child;
    } catch (...) {
        // Without an owner nobody would ever reap it.
        signal_group(pid, SIGKILL);
        int ignored = 0;
        while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
        }
        throw;
    }
}

ChildProcess::~ChildProcess() {
    State& s = *state_;
    const bool reaped = reap_now(s);
    if (!reaped) {
        s.log->warn("killing process {} ({}), still running when its owner went away", s.pid,
                    s.program);
        signal_group(s, SIGKILL);
        // Whatever the group starts before the kill lands is swept when the child is reaped.
        s.sweep_group = true;
        asio::co_spawn(s.executor, reap_later(state_), asio::detached);
    }
    // Pending background reads and writes end with operation_aborted and release the state.
    boost::system::error_code ignored;
    s.out.close(ignored);
    s.err.close(ignored);
    s.err_room.cancel();
    s.in.close(ignored);
    if (reaped) s.pidfd.close(ignored);
}

pid_t ChildProcess::pid() const {
    return state_->pid;
}

asio::awaitable<std::optional<std::string>> ChildProcess::read_line() {
    auto s = state_;
    for (;;) {
        auto lf = s->out_buf.find('\n', s->out_scanned);
        if (lf != std::string::npos) co_return take_stdout(*s, lf + 1);
        s->out_scanned = s->out_buf.size();
        if (s->out_eof) {
            if (s->out_pos == s->out_buf.size()) co_return std::nullopt;
            co_return take_stdout(*s, s->out_buf.size());
        }
        co_await fill_stdout(s);
    }
}

asio::awaitable<std::optional<OutputPiece>>
ChildProcess::read_output(std::size_t max_bytes, std::optional<SteadyClock::duration> wait_limit) {
    auto s = state_;
    if (!s->err_streamed) {
        s->err_streamed = true;
        s->err_new = s->err_buf;
    }
    max_bytes = std::max<std::size_t>(max_bytes, 4); // room for any one character
    // The limit wakes the waits below the way news from stderr does.
    std::optional<asio::steady_timer> limit;
    if (wait_limit) {
        limit.emplace(s->executor, *wait_limit);
        limit->async_wait([s](boost::system::error_code ec) {
            if (!ec) s->err_news.cancel();
        });
    }
    for (;;) {
        if (auto end = ready_end(s->err_new, max_bytes, s->err_eof)) {
            OutputPiece piece{s->err_new.substr(0, end), true};
            s->err_new.erase(0, end);
            s->err_room.cancel();
            co_return piece;
        }
        const auto out = std::string_view(s->out_buf).substr(s->out_pos);
        if (auto end = ready_end(out, max_bytes, s->out_eof))
            co_return OutputPiece{take_stdout(*s, s->out_pos + end), false};
        if (s->out_eof && s->err_eof) co_return std::nullopt;
        if (limit && limit->expiry() <= SteadyClock::now()) co_return OutputPiece{};

        if (s->out_eof) {
            co_await s->err_news.async_wait(asio::as_tuple(asio::use_awaitable));
        } else {
            auto [order, out_ec, news_ec] =
                co_await asio::experimental::make_parallel_group(
                    s->out.async_wait(asio::posix::descriptor_base::wait_read, asio::deferred),
                    s->err_news.async_wait(asio::deferred))
                    .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
            (void)news_ec;
            if (order[0] == 0 && !out_ec) co_await fill_stdout(s);
        }
        co_await throw_if_cancelled();
    }
}

asio::awaitable<std::string> ChildProcess::read_stdout_all() {
    auto s = state_;
    while (!s->out_eof)
        co_await fill_stdout(s);
    co_return take_stdout(*s, s->out_buf.size());
}

asio::awaitable<std::string> ChildProcess::stderr_text() {
    auto s = state_;
    while (!s->err_eof) {
        co_await s->err_done.async_wait(asio::as_tuple(asio::use_awaitable));
        if (!s->err_eof) co_await throw_if_cancelled();
    }
    co_return s->err_buf;
}

asio::awaitable<int> ChildProcess::wait() {
    auto s = state_;
    co_await await_exit(s, std::nullopt);
    if (!s->status) throw errno_error(ECHILD, "exit status of process " + std::to_string(s->pid));
    co_return *s->status;
}

std::optional<int> ChildProcess::exit_status() const {
    reap_now(*state_);
    return state_->status;
}

std::optional<int> ChildProcess::take_stop() {
    State& s = *state_;
    if (s.reaped) return std::nullopt;
    siginfo_t info{};
    // WSTOPPED without WEXITED: an exited child stays for reap_now() to collect.
    if (::waitid(P_PID, static_cast<id_t>(s.pid), &info, WSTOPPED | WNOHANG) != 0 ||
        info.si_pid != s.pid || info.si_code != CLD_STOPPED)
        return std::nullopt;
    s.log->debug("process {} ({}) stopped by signal {}", s.pid, s.program, info.si_status);
    return info.si_status;
}

asio::awaitable<std::optional<int>> ChildProcess::terminate(std::chrono::milliseconds grace,
                                                            std::chrono::milliseconds kill_grace) {
    auto s = state_;
    if (reap_now(*s)) co_return s->status;
    s->sweep_group = true;
    signal_group(*s, SIGTERM);
    // A stopped process would not act on SIGTERM until continued.
    signal_group(*s, SIGCONT);
    if (co_await await_exit(s, SteadyClock::now() + grace)) co_return s->status;

    s->log->warn("process {} ({}) still running {} ms after SIGTERM; sending SIGKILL", s->pid,
                 s->program, grace.count());
    signal_group(*s, SIGKILL);
    const bool killed = co_await await_exit(s, SteadyClock::now() + kill_grace);
    if (killed) co_return s->status;
    s->log->error("process {} ({}) still running {} ms after SIGKILL", s->pid, s->program,
                  kill_grace.count());
    co_return std::nullopt;
}

} // namespace zelto::runtime
