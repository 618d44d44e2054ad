#include "vexo/messages/quality_mode.hpp"

namespace zanur::vexo::messages {

QualityMode parse_quality_mode(std::string_view word) {
    if (word == "auto") return QualityMode::Auto;
    if (word == "speed") return QualityMode::Speed;
    if (word == "balanced") return QualityMode::Balanced;
    if (word == "quality") return QualityMode::Quality;
    if (word == "dataSaver") return QualityMode::DataSaver;
    if (word == "custom") return QualityMode::Custom;
    return QualityMode::Absent;
}


}  // namespace zanur::vexo::messages
