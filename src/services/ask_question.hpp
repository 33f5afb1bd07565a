#pragma once

// What `zelto ask` sends: the question's words, and what was piped in, cut to a size a
// model takes and set apart so that the model reads it as material, not as the question.

#include "platform/head_tail.hpp"

#include <cstddef>
#include <optional>
#include <string>

namespace zelto::services {

// Piped input is cut to its first 32 KiB and its last 224 KiB.
inline constexpr std::size_t PIPED_HEAD_BYTES = 32 * 1024;
inline constexpr std::size_t PIPED_TAIL_BYTES = 224 * 1024;

// Reads the file descriptor to its end, keeping what compose_question() uses; memory stays
// bounded whatever the length. Throws std::system_error when reading fails.
platform::HeadTail read_piped_input(int fd);

// The message for the model: `words` alone; the piped text alone when there are no words;
// else the words, then the piped text in a fenced block under a line that says what it is.
// A cut shows where it is and how many bytes it left out. Empty when there is nothing to ask.
std::string compose_question(const std::string& words, const std::optional<platform::HeadTail>& piped);

} // namespace zelto::services
