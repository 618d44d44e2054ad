// Creating encoders and learning which codecs this host can offer.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "video-encode/video_encoder.hpp"

namespace zanur::video_encode {

// Checks the configuration, then creates the encoder of its codec.
Result<std::unique_ptr<VideoEncoder>, EncodeError> new_encoder(const EncoderConfig& config);

// [h264-420] when the native component finds a hardware-class H.264 encoder, else empty;
// probed once per process, on the first caller's thread.
std::vector<CodecId> mf_codecs();

// What the host learns of the hardware HEVC 4:4:4 encoder: [hevc-444] when it is there and
// fast enough for the main video stream, else nothing; and one line for the host log.
struct NvencProbe {
    std::vector<CodecId> codecs;
    std::string detail;
};

// The hardware encoder's test, run once per process on the first caller's thread (which
// waits for it, as do callers that arrive meanwhile); the same record afterwards.
const NvencProbe& nvenc_probe();
// Copies of the probe's two parts, for the host's codec list and its log.
std::vector<CodecId> nvenc_codecs();
std::string nvenc_probe_detail();

// The hardware encoder driver's process-wide load: empty on success, else its error text.
const std::string& load_nvenc_driver();

}  // namespace zanur::video_encode
