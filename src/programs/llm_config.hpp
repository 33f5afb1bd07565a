#pragma once

// `zelto llm`: the framework administrator's model manager. It runs as the superuser, shows
// the full-screen tool, and after a model was saved or deleted restarts the framework service
// so that the server picks the change up.

#include "log/manager.hpp"
#include "runtime/command_runner.hpp"

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace zelto::config {
class ConfigManager;
}

namespace zelto::programs {

// The whole sub-command, with the user's configuration; the exit status.
int llm_config(config::ConfigManager& store);

struct PermissionCheck {
    bool allowed = false;
    std::vector<std::string> errors;
};

// Allowed exactly for the effective user id 0.
PermissionCheck check_admin_permission(uid_t effective_uid);

struct RestartResult {
    bool success = false;
    std::string message;
};

// The last line of a run that saved a change: done, or, when the service did not restart,
// that the change is saved and which command restarts the service by hand.
std::string closing_line(const RestartResult& restart);

// "systemctl restart kelvane" through `runner`; never throws for the command's failures.
boost::asio::awaitable<RestartResult> restart_kelvane_service(runtime::CommandRunner& runner,
                                                              log::Logger logger);

} // namespace zelto::programs
