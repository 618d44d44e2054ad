// The native layer's result codes as encoder errors.
#pragma once

#include <string_view>

#include "video-encode/encode_error.hpp"

namespace zanur::video_encode::nvenc_hevc {

// -1000 or below: Status of `call` with the driver status; -3 incomplete function table;
// -2 driver too old; any other negative value: a fault of the native layer itself.
EncodeError mapped_error(int result, std::string_view call);

}  // namespace zanur::video_encode::nvenc_hevc
