// The quality mode a controller chooses in its control message, and its wire words.
#pragma once

#include <cstdint>
#include <string_view>

namespace zanur::vexo::messages {

// The controller's trade of picture quality against bandwidth; one byte.
enum class QualityMode : std::uint8_t {
    Auto = 0,
    Speed = 1,
    Balanced = 2,
    Quality = 3,
    DataSaver = 4,
    Custom = 5,
    Absent = 255,
};

// The mode named by a wire word, matched exactly; Absent for any other word.
QualityMode parse_quality_mode(std::string_view word);

}  // namespace zanur::vexo::messages
