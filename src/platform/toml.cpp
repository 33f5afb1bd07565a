// The toml++ parser and formatter, compiled once for the whole program.
#define TOML_IMPLEMENTATION
#include "platform/toml.hpp"
