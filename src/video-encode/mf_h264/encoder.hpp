// MfH264Encoder: the VideoEncoder for "h264-420" over the native component. It repacks frames,
// keeps the native encoder alive or recreates it, matches outputs to submissions, watches
// keyframes and stalls, and gives up texture input after hardware failures.
#pragma once

#include <chrono>
#include <deque>
#include <memory>

#include "video-encode/encoder_rules.hpp"
#include "video-encode/mf_h264/native_api.hpp"
#include "video-encode/video_encoder.hpp"

namespace zanur::video_encode::mf_h264 {

class MfH264Encoder final : public VideoEncoder {
public:
    using clock = std::chrono::steady_clock;

    static Result<std::unique_ptr<VideoEncoder>, EncodeError> create(const EncoderConfig& config,
                                                                     const NativeApi& api = component_api());
    ~MfH264Encoder() override;

    bool capability_a() const override { return false; }
    bool capability_b() const override { return false; }
    std::uint32_t bitrate() const override { return bitrate_requested_; }
    UnitResult encode(const CpuFrame& frame, std::int64_t timestamp_us) override;
    bool accepts_textures() const override { return texture_ready_; }
    UnitResult encode_texture(GpuHandle texture, std::uint32_t width, std::uint32_t height,
                              std::int64_t timestamp_us) override;
    UnitsResult poll_output() override;
    std::size_t pending() const override;
    bool input_refused() const override { return native_ && stall_since_.has_value(); }
    void request_keyframe() override { force_keyframe_ = true; }
    std::optional<double> quality_score() const override { return std::nullopt; }
    VoidResult set_bitrate(std::uint32_t bits_per_second) override;
    VoidResult set_fps(std::uint32_t fps) override;

    // Milliseconds the native side may wait for one submission at this rate.
    static int submission_timeout_ms(std::uint32_t fps);

private:
    struct Submission {
        std::int64_t timestamp_us;
        clock::time_point submitted_at;
    };

    MfH264Encoder(const EncoderConfig& config, const NativeApi& api);
    VoidResult create_native();
    void destroy_native();
    VoidResult prepare(std::uint32_t width, std::uint32_t height);
    UnitResult submit(const std::uint8_t* pixels, bool rgba_order, media::Texture* texture, std::int64_t timestamp_us,
                      clock::time_point submitted_at);
    EncodeError fail(std::string_view text);
    EncodedUnit finish(const std::uint8_t* data, std::size_t size, bool keyframe, std::int64_t unit_timestamp,
                       std::int64_t fallback);

    const NativeApi& api_;
    native::MfEncoderContext* native_ = nullptr;
    TimestampSequence timestamps_;
    std::deque<Submission> submissions_;
    std::vector<std::uint8_t> staging_;
    bool awaiting_keyframe_ = false;
    std::uint32_t nonkey_outputs_ = 0;
    std::optional<clock::time_point> stall_since_;
    std::optional<GpuHandle> gpu_;
    std::uint32_t width_, height_, fps_;
    std::uint32_t bitrate_requested_, bitrate_applied_;
    bool is_hardware_ = false;
    bool textures_wanted_ = true;
    bool texture_ready_ = false;
    bool force_keyframe_ = false;
    std::uint8_t temporal_layers_;
};

}  // namespace zanur::video_encode::mf_h264
