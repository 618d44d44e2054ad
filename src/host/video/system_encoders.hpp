// The encoders this host really has: the H.264 encoder of the media layer, and the 4:4:4
// hardware encoder once its driver is built in.
#pragma once

#include <memory>

#include "host/video/encoder_probe.hpp"

namespace zanur::host::video {

std::shared_ptr<EncoderFactory> system_encoders();

}  // namespace zanur::host::video
