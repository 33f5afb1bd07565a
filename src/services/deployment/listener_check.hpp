#pragma once

// Before the deployment sends the model provider's keys to the server it has just started, it
// makes sure that what listens on the server's port is that server: a local user who bound
// the port first would otherwise receive them.

#include "services/deployment/context.hpp"

#include <filesystem>
#include <optional>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace zelto::services::deployment {

inline constexpr std::string_view FRAMEWORK_UNIT = "kelvane";

// A listening TCP socket as the kernel lists it.
struct Listener {
    unsigned long inode = 0;
    uid_t uid = 0;
};

// The sockets of a /proc/net/tcp or /proc/net/tcp6 text that listen on `port` at a loopback
// address or at every address.
std::vector<Listener> local_listeners(std::string_view proc_net_tcp, int port);

// Whether a descriptor of process `pid` (below `root`/proc) is socket `inode`.
bool process_holds_socket(const std::filesystem::path& root, pid_t pid, unsigned long inode);

// The unit's main process and user from `systemctl show` output ("MainPID=…", "User=…").
struct UnitOwner {
    pid_t main_pid = 0;
    std::string user; // empty: root
};
UnitOwner parse_unit_owner(std::string_view systemctl_show);

// Whether every socket that listens on `port` belongs to the framework unit: its main process
// holds it, or the unit's user owns it. Logs a line saying why not.
asio::awaitable<bool> port_belongs_to_framework(const DeploymentEnvironment& env, int port,
                                                Progress& progress);

} // namespace zelto::services::deployment
