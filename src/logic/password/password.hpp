// The session password (eight characters) and the nine-digit session code: drawing from an
// injected random source, the strength check, and their display forms.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/clock.hpp"
#include "common/result.hpp"

namespace zanur::password {

// Without the look-alikes i, l, o, I, O, 0 and 1.
inline constexpr std::string_view alphabet = "abcdefghjkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
inline constexpr std::size_t length = 8;
inline constexpr int draw_limit = 1000;

enum class PasswordError : std::uint8_t { RandomUnavailable = 0, NoAcceptableCandidate = 1 };
std::string_view display_text(PasswordError e);
inline std::string_view fmt_error(PasswordError e) { return display_text(e); }

enum class Verdict : std::uint8_t { Acceptable, Repetition, Sequence, CommonPassword };

// Draws candidates until one passes is_acceptable (at most draw_limit); rejected candidates
// are wiped before release.
Result<std::string, PasswordError> generate(RandomSource& random);

// Nine digits, the first never 0.
Result<std::string, PasswordError> generate_code(RandomSource& random);

Verdict is_acceptable(std::string_view text);

// "abcdefgh" -> "abcd·efgh": groups of four characters joined by U+00B7.
std::string format_grouped(std::string_view text);

// "123456789" -> "123 456 789"; any other text unchanged.
std::string format_code(std::string_view text);

}  // namespace zanur::password
