#pragma once

namespace zelto::programs {

// The full-screen chat interface, until the user leaves it. Throws when standard input or
// output is not a terminal.
void run_terminal();

} // namespace zelto::programs
