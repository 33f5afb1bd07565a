#pragma once

// `zelto set-default agent`: the user picks the agent the terminal starts with, from the
// agents the framework server publishes, in a small full-screen selector; the choice is
// stored as the configuration's default agent and the outcome printed afterwards.

#include "app/dialogs/agent_list.hpp"
#include "config/manager.hpp"
#include "log/manager.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <optional>
#include <ostream>
#include <vector>

namespace zelto::programs {

using app::dialogs::AgentPair;

// The whole sub-command, with the user's configuration; the exit status.
int select_agent(config::ConfigManager& store);

// The no-agent entry, then the server's published agents in its order. Failures leave the
// no-agent entry alone, with a warning in the log.
boost::asio::awaitable<std::vector<AgentPair>>
get_agent_list(config::ConfigManager& store, log::Logger logger,
               boost::asio::any_io_executor executor);

// The entry of the configured default agent; the no-agent entry when none matches.
AgentPair get_current_agent(const config::ConfigManager& store,
                            const std::vector<AgentPair>& agents);

// The selector on the terminal until it ends; the chosen entry, if any.
std::optional<AgentPair> run_agent_selector(boost::asio::io_context& io,
                                            std::vector<AgentPair> agents, AgentPair current);

// Stores the chosen entry's id and tells `out` what was set, or that nothing was.
void handle_agent_selection(config::ConfigManager& store, const std::optional<AgentPair>& chosen,
                            std::ostream& out);

} // namespace zelto::programs
