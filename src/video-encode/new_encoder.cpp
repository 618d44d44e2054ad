#include "video-encode/new_encoder.hpp"

#include "video-encode/encoder_rules.hpp"
#include "video-encode/mf_h264/encoder.hpp"
#include "video-encode/native/entry_points.hpp"

namespace zanur::video_encode {

Result<std::unique_ptr<VideoEncoder>, EncodeError> new_encoder(const EncoderConfig& config) {
    if (auto checked = check_config(config); !checked) return err(checked.error());
    switch (config.codec) {
        case CodecId::vp9_420:
        case CodecId::vp9_444: return err(EncodeError::unsupported("VP9 : hôte Linux seulement"));
        case CodecId::hevc_444:
            // This build carries no NVENC driver, so its load always fails.
            return err(EncodeError::unsupported("HEVC 4:4:4 : pas de pilote NVENC"));
        case CodecId::h264_420: break;
    }
    return mf_h264::MfH264Encoder::create(config);
}

std::vector<CodecId> mf_codecs() {
    static const std::vector<CodecId> codecs =
        native::probe() == 1 ? std::vector<CodecId>{CodecId::h264_420} : std::vector<CodecId>{};
    return codecs;
}

}  // namespace zanur::video_encode
