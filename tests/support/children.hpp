#pragma once

// Work done by several processes at once, for tests of files that other processes write too.

#include <functional>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace zelto::testing {

// Runs `work(i)` for i in [0, count) in as many child processes started together; true when
// every child returned from it normally. A child never returns into the test runner.
inline bool run_in_children(int count, const std::function<void(int)>& work) {
    std::vector<pid_t> children;
    for (int i = 0; i < count; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            int status = 0;
            try {
                work(i);
            } catch (...) {
                status = 1;
            }
            ::_exit(status);
        }
        if (pid > 0) children.push_back(pid);
    }
    bool all_well = static_cast<int>(children.size()) == count;
    for (pid_t pid : children) {
        int status = 0;
        all_well = ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
                   WEXITSTATUS(status) == 0 && all_well;
    }
    return all_well;
}

} // namespace zelto::testing
