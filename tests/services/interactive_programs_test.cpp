#include "services/interactive_programs.hpp"

#include <gtest/gtest.h>
#include <string>

namespace zelto::services {
namespace {

TEST(NeedsTerminal, KnownFullScreenProgramsAndSessionsButNotScriptsOrPipes) {
    struct Case {
        std::string line;
        bool expected;
    };
    const Case cases[] = {
        {"vim /etc/hosts", true},
        {"/usr/bin/less README", true},
        {"top", true},
        {"ssh admin@db1", true},
        {"cd /etc && nano fstab", true},
        {"journalctl -u nginx | less", true},
        {"EDITOR=vi crontab -e", false}, // crontab is not in the table: it stops and gets it
        {"LESS=-R less notes.txt", true},
        {"python3", true},
        {"python3 -q", true},
        {"python3 script.py", false},
        {"python3 -c 'print(1)'", false},
        {"bash", true},
        {"bash -c 'ls'", false},
        {"sh deploy.sh", false},
        {"echo 1+1 | bc", false}, // bc reads the pipe, not the user
        {"true || bc", true},     // `||` is no pipe
        {"ls -l", false},
        {"cat vimrc", false}, // a name inside an argument is not a program
        {"", false},
        {"   ", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(needs_terminal(c.line), c.expected) << c.line;
}

} // namespace
} // namespace zelto::services
