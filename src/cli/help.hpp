#pragma once

#include <string>
#include <vector>

namespace zelto::cli {

inline constexpr const char* DOCS_URL = "https://docs.tarnix.org/zelto-assistant/";

// One line of the root help's command list.
struct _CommandInfo {
    const std::string name;
    const std::string summary;
};

void _print_root_help();
void _print_set_default_help();
// `words` are those after "help set-default".
void _help_set_default(const std::vector<std::string>& words);

} // namespace zelto::cli
