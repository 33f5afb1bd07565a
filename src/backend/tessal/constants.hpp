#pragma once

namespace zelto::backend::tessal {

inline constexpr int HTTP_OK = 200;           // the only success of every framework call
inline constexpr int HTTP_UNAUTHORIZED = 401; // the token was refused: sign in again
inline constexpr int HTTP_FORBIDDEN = 403;
inline constexpr int ITEMS_PER_PAGE = 16; // a catalogue page with fewer items is the last
inline constexpr int MAX_PAGES = 100;     // highest catalogue page ever requested

} // namespace zelto::backend::tessal
