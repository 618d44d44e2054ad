// The interface language as an index into the 19 tables (the order of app::language_codes).
#pragma once

#include <cstddef>

#include "app/language.hpp"

namespace zanur::ui {

using Language = app::Language;
inline constexpr std::size_t language_count = app::language_codes.size();

}  // namespace zanur::ui
