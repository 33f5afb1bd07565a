#pragma once

namespace zelto::programs {

// Whether standard input and output are a terminal, as the full-screen interface needs.
bool has_terminal();

// The full-screen chat interface, until the user leaves it. Throws when standard input or
// output is not a terminal.
void run_terminal();

} // namespace zelto::programs
