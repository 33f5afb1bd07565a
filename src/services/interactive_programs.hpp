#pragma once

// Programs that need the whole terminal: editors, pagers, monitors, remote and root shells,
// and shells or interpreters started without a script. Their output cannot be streamed into
// the output area; they are run on the terminal itself.

#include <string_view>

namespace zelto::services {

// Whether any command of a shell line (split at `|`, `;` and `&`) starts such a program.
// A look at the words, not a parse: quoting is not understood, which errs towards the usual
// streamed run, where a program touching the terminal still gets it when it stops.
bool needs_terminal(std::string_view line);

} // namespace zelto::services
