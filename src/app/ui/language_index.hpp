// The interface language as an index into the 19 tables (the order of main::language_codes).
#pragma once

#include <cstddef>

#include "app/language.hpp"

namespace zanur::ui {

using Language = main::Language;
inline constexpr std::size_t language_count = main::language_codes.size();

}  // namespace zanur::ui
