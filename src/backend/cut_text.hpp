#pragma once

// How a text cut to its start and end reads in a request to a model.

#include "platform/head_tail.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace zelto::backend {

// The kept start, a line "… N bytes not shown …" in the user's language where bytes were left
// out, and the kept end; the text itself when nothing was.
std::string marked_text(const platform::HeadTail& kept);

// `text` cut to its first `head` and last `tail` bytes, the cut marked.
std::string cut_for_model(std::string_view text, std::size_t head, std::size_t tail);

} // namespace zelto::backend
