#pragma once

#include <string>
#include <vector>

namespace zelto::config {
class ConfigManager;
}

namespace zelto::cli {

using Words = std::vector<std::string>;

// Program entry: start-up, then one sub-command or the full-screen interface.
// Returns the process exit status.
int main(int argc, char** argv);

// Runs the sub-command named by `words`; false when there are no words.
bool _dispatch_cli(const Words& words, config::ConfigManager& store);
void _dispatch_help(const Words& words, config::ConfigManager& store);

void show_logs(const config::ConfigManager& store, long max_lines = 1000);
void set_log_level(config::ConfigManager& store, const std::string& level);

} // namespace zelto::cli
