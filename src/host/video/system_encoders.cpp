#include "host/video/system_encoders.hpp"

namespace zanur::host::video {

namespace {

class SystemEncoders final : public EncoderFactory {
public:
    std::vector<std::uint8_t> standard_codecs() override {
        std::vector<std::uint8_t> ids;
        for (auto c : video_encode::mf_codecs()) ids.push_back(std::uint8_t(c));
        return ids;
    }
    // The 4:4:4 hardware encoder's codecs come from its capability probe (run once per process,
    // only when the host is asked to offer it).
    std::vector<std::uint8_t> hw444_codecs() override {
        std::vector<std::uint8_t> ids;
        for (auto c : video_encode::nvenc_codecs()) ids.push_back(std::uint8_t(c));
        return ids;
    }
    std::string hw444_probe_detail() override { return video_encode::nvenc_probe_detail(); }
    Result<std::unique_ptr<video_encode::VideoEncoder>, video_encode::EncodeError> new_encoder(
        const video_encode::EncoderConfig& config) override {
        return video_encode::new_encoder(config);
    }
};

}  // namespace

std::shared_ptr<EncoderFactory> system_encoders() { return std::make_shared<SystemEncoders>(); }

}  // namespace zanur::host::video
