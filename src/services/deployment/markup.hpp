#pragma once

#include <string>
#include <string_view>

namespace zelto::services::deployment {

// The installer scripts colour their output with ANSI sequences; the progress log holds
// display markup ("[green]" ... "[/]"). Known colour sequences become tags; any other escape
// sequence stays as it is (the screen makes it visible).
std::string ansi_to_markup(std::string_view line);

// A script may open a colour on one line and reset it on a later one: drops closers of the
// four script colours that close nothing and closes what is left open, so that every stored
// line stands on its own. Other markup is the program's own and is left alone.
std::string balance_colour_tags(std::string_view line);

} // namespace zelto::services::deployment
