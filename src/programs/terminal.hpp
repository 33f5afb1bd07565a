#pragma once

namespace zelto::config {
class ConfigManager;
}

namespace zelto::programs {

// Whether standard input and output are a terminal, as the full-screen interface needs.
bool has_terminal();

// The full-screen chat interface, until the user leaves it. Throws when standard input or
// output is not a terminal. The interface keeps `store` as its configuration.
void run_terminal(config::ConfigManager store);

} // namespace zelto::programs
