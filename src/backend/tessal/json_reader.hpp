#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace zelto::backend::tessal {

// Reads `text` as one JSON object into `out`, strictly (RFC 8259, UTF-8 checked): it accepts
// and rejects what nlohmann's parser does, at several times its speed, and refuses nesting
// deeper than 256 levels. The chat stream runs every answer delta through it. False for
// anything else, `out` then unspecified.
bool read_json_object(std::string_view text, nlohmann::ordered_json& out);

} // namespace zelto::backend::tessal
