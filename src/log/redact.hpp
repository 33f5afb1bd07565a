#pragma once

#include <string>
#include <string_view>

namespace zelto::log {

// `text` with the credentials of every URL ("http://user:pw@host" becomes
// "http://***@host") and every bearer token ("Bearer ***") hidden. Every log line
// goes through it, so a secret that reaches a message never reaches a file.
std::string redact_secrets(std::string_view text);

} // namespace zelto::log
