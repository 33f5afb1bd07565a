#pragma once

namespace zelto {

inline constexpr const char* VERSION = "2.0.3";

} // namespace zelto
