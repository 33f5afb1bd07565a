#pragma once

#include <string>
#include <string_view>

namespace zelto::log {

// `text` with the credentials of every URL ("http://user:pw@host" becomes
// "http://***@host") and every bearer token ("Bearer ***") hidden. Every log line
// goes through it, so a secret that reaches a message never reaches a file.
// Also hidden: the credentials of any "Authorization:" header whatever its scheme, the values
// of password=, passwd=, pwd=, token=, secret= and key= pairs (api_key=, MYSQL_PWD= and the
// like, in any letter case), and a -p<secret> glued to its option (mysql -psecret).
std::string redact_secrets(std::string_view text);

// A message as one log line: line breaks, tabs, escape and other control characters
// (C0, DEL, and C1 in UTF-8) become JSON-style escapes ("\n", "\u001b"), so that text from
// outside can neither forge a line of its own nor reach a terminal that shows the log.
std::string escape_controls(std::string_view text);

} // namespace zelto::log
