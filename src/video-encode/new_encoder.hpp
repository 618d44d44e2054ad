// Creating encoders and learning which codecs this host can offer.
#pragma once

#include <memory>
#include <vector>

#include "video-encode/video_encoder.hpp"

namespace zanur::video_encode {

// Checks the configuration, then creates the encoder of its codec.
Result<std::unique_ptr<VideoEncoder>, EncodeError> new_encoder(const EncoderConfig& config);

// [h264-420] when the native component finds a hardware-class H.264 encoder, else empty;
// probed once per process, on the first caller's thread.
std::vector<CodecId> mf_codecs();

}  // namespace zanur::video_encode
