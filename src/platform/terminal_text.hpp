#pragma once

// Making untrusted text (model answers, server bodies, command output) safe to show: nothing
// in it may reach the terminal as a control, an escape sequence or a link target unchecked.

#include <string>
#include <string_view>

namespace zelto::platform {

// `text` with nothing left that a terminal would interpret: escape sequences (CSI, OSC, DCS,
// SOS/PM/APC strings, SS2/SS3 and two-byte escapes, in 7-bit or C1 form) are dropped whole,
// other C0 controls except newline and tab are shown as control pictures (U+2400 + c),
// carriage returns are dropped, DEL shows as U+2421, other C1 controls are dropped, as are
// bidi controls, invisible zero-width characters and Unicode tags; malformed UTF-8 becomes
// U+FFFD (utf8.hpp). An ESC that ends the text or a line starts no sequence yet
// and is dropped. A sequence never extends past a newline, so sanitising line by line gives
// the same result as sanitising the whole text.
std::string sanitize_for_terminal(std::string_view text);

// JSON text (as nlohmann dumps it) that stays the same JSON but shows safely in an editor:
// DEL, C1 controls and the invisible format characters below, which can only stand inside
// its strings, become \uXXXX escapes.
std::string json_for_display(std::string_view json);

// True for a printable http:// or https:// URL with a host: ASCII only, no spaces, no
// controls, at most 2048 bytes. Only such URLs are ever shown.
bool is_safe_link(std::string_view url);

// Characters that draw nothing but change how text around them reads: bidi embeddings,
// overrides, isolates and marks, zero-width spaces and joiners, and Unicode tags (invisible
// ASCII look-alikes). The sanitiser drops them; layout gives them no column.
bool is_invisible_format(char32_t codepoint);

// A line of text for display holding this character is shown in the error style, without it.
// The producer of the text sets it (a command's standard error) and removes it from
// everything else.
inline constexpr char ERROR_LINE_MARK = '\x1E';

} // namespace zelto::platform
