#pragma once

// `zelto init`: repairs the user's configuration file, then runs the deployment assistant
// until it ends. Its outcome (a saved connection, a finished deployment) is printed after the
// screens are gone.

namespace zelto::config {
class ConfigManager;
}

namespace zelto::programs {

// The exit status: 0 also when the user left or interrupted the assistant.
int backend_init(config::ConfigManager& store);

} // namespace zelto::programs
