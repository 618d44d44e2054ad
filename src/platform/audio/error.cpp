#include "platform/audio/error.hpp"

#include <cstdio>

namespace zanur::audio {

std::string system_error_text(std::string_view message, std::uint32_t code) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", code);
    if (message.empty()) return hex;
    return std::string(message) + " (" + hex + ")";
}

std::string audio_error_text(std::string_view area, const AudioFailure& failure) {
    return std::string(area) + " : " + failure.step + " : " + failure.system;
}

}  // namespace zanur::audio
