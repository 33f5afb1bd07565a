#pragma once

// The "metadata.yaml" of one agent: a block-style mapping with the keys in the order the
// server's loader documents, every text value quoted.

#include "services/deployment/agent_records.hpp"

#include <string>

namespace zelto::services::deployment {

// Throws std::runtime_error when the emitter fails.
std::string metadata_yaml(const AppMetadata& metadata);

} // namespace zelto::services::deployment
