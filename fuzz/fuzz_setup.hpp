#pragma once

// Shared by the fuzz targets: a quiet process (their one LLVMFuzzerInitialize), a check that
// stops the run with a message, and input cut into chunks the way a network delivers it.

#include <cstddef>
#include <fuzzer/FuzzedDataProvider.h>
#include <string_view>
#include <vector>

namespace zelto::fuzz {

// A home of its own (removed at exit), so that nothing lands in the caller's, and logging
// at ERROR only: hostile input provokes warnings by design, and writing each one to a file
// would be most of the work. LLVMFuzzerInitialize calls it for every target.
void quiet_environment();

// Aborts with `what` on standard error when `ok` is false: libFuzzer then keeps the input.
void require(bool ok, std::string_view what);

// No ESC, BEL, other C0 control but tab and line feed, DEL or C1 control, and valid UTF-8:
// text that can go to a terminal as it is.
bool is_terminal_safe(std::string_view text);

// Up to `max_chunks` chunk lengths of at most `max_length` bytes each, drawn from `input`.
std::vector<std::size_t> consume_chunk_lengths(FuzzedDataProvider& input, int max_chunks,
                                               std::size_t max_length);

// `text` cut into chunks of those lengths (shorter at the end of the text); the last chunk
// holds whatever is left, possibly nothing.
std::vector<std::string_view> cut(std::string_view text, const std::vector<std::size_t>& lengths);

} // namespace zelto::fuzz
