// The one form of every sound error: area, step and the system's own error, as
// "sortie audio : initialisation : Connection refused (0x00000006)".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zanur::audio {

inline constexpr std::string_view OUTPUT_AREA = "sortie audio";
inline constexpr std::string_view CAPTURE_AREA = "son système";

// A failed step of opening a sound device, before the area is put in front.
struct AudioFailure {
    std::string step;
    std::string system;  // the system error's text, from system_error_text
};

// The system's message for the code followed by the code as "(0x0000000A)"; the code alone
// ("0x0000000A") when the system has no message for it.
std::string system_error_text(std::string_view message, std::uint32_t code);

// "area : step : system error".
std::string audio_error_text(std::string_view area, const AudioFailure& failure);

}  // namespace zanur::audio
