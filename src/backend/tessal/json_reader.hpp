#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace zelto::backend::tessal {

// Reads `text` as one JSON object into `out`, strictly (RFC 8259, UTF-8 checked), at several
// times the speed of nlohmann's parser. The chat stream runs every answer delta through it.
// False for anything else, `out` then unspecified.
//
// It gives the same documents as nlohmann's parser and refuses what that parser refuses.
// It refuses three things that parser takes, since `text` is one whole line from the network:
//  - nesting deeper than MAX_JSON_DEPTH (256) levels;
//  - a leading byte order mark: RFC 8259 lets a parser ignore one, but a BOM inside an event
//    stream is no part of a JSON text, only a sign of text spliced from elsewhere;
//  - a NUL byte after the document: nlohmann stops reading at a NUL, so "{...}\0<anything>"
//    would pass as the document alone; here every byte of the line must belong to it.
bool read_json_object(std::string_view text, nlohmann::ordered_json& out);

} // namespace zelto::backend::tessal
