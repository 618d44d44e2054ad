#include "host/video/encoder_probe.hpp"

#include <array>

#include "common/log.hpp"
#include "host/core/text_routines.hpp"

namespace zanur::host::video {

std::string_view codec_text(std::uint8_t id) {
    static constexpr std::array<std::string_view, 4> texts{"h264-420", "hevc-444", "vp9-420", "vp9-444"};
    return id < texts.size() ? texts[id] : std::string_view{};
}

Result<std::unique_ptr<video_encode::VideoEncoder>, video_encode::EncodeError> EncoderFactory::new_encoder(
    const video_encode::EncoderConfig&) {
    return err(video_encode::EncodeError::unsupported("aucun encodeur"));
}

std::vector<std::uint8_t> probe_encoders(EncoderFactory& encoders, bool hw444_main) {
    std::vector<std::uint8_t> first;
    if (hw444_main) {
        first = encoders.hw444_codecs();
        // The probe's verdict with its times, or why the encoder is not offered.
        if (const std::string detail = encoders.hw444_probe_detail(); !detail.empty()) log::line(detail);
    }
    return core::merge_byte_lists(first, encoders.standard_codecs());
}

}  // namespace zanur::host::video
