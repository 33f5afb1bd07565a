#pragma once

#include "cli/app.hpp"

namespace zelto::cli {

// One handler per sub-command, each given the words after the command name.
void _cmd_help(const Words& words, config::ConfigManager& store);
void _cmd_version(const Words& words, config::ConfigManager& store);
void _cmd_init(const Words& words, config::ConfigManager& store);
void _cmd_logs(const Words& words, config::ConfigManager& store);
void _cmd_llm(const Words& words, config::ConfigManager& store);
void _cmd_set_default(const Words& words, config::ConfigManager& store);
void _cmd_completion(const Words& words, config::ConfigManager& store);
void _cmd_ask(const Words& words, config::ConfigManager& store);

// Entry points of the tools that run full-screen applications of their own.
void backend_init(config::ConfigManager& store);
void llm_config(config::ConfigManager& store);
void select_agent(config::ConfigManager& store);

} // namespace zelto::cli
