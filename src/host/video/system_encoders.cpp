#include "host/video/system_encoders.hpp"

namespace zanur::host::video {

namespace {

class SystemEncoders final : public engine::EncoderFactory {
public:
    std::vector<std::uint8_t> standard_codecs() override {
        std::vector<std::uint8_t> ids;
        for (auto c : video_encode::mf_codecs()) ids.push_back(std::uint8_t(c));
        return ids;
    }
    // The 4:4:4 hardware encoder's codecs come from its capability probe; none until its
    // driver is part of the build.
    std::vector<std::uint8_t> hw444_codecs() override { return {}; }
    Result<std::unique_ptr<video_encode::VideoEncoder>, video_encode::EncodeError> new_encoder(
        const video_encode::EncoderConfig& config) override {
        return video_encode::new_encoder(config);
    }
};

}  // namespace

std::shared_ptr<engine::EncoderFactory> system_encoders() { return std::make_shared<SystemEncoders>(); }

}  // namespace zanur::host::video
