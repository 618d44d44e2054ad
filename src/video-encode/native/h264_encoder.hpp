// H264Encoder: the component's one FrameEncoder, over a media-layer encoder transform. It
// chooses the transform (hardware class first, then software), configures its types and
// codec properties, converts frames to NV12, submits them, and assembles the outputs.
#pragma once

#include <deque>
#include <memory>
#include <optional>

#include "video-encode/media/enumerate.hpp"
#include "video-encode/native/access_unit.hpp"
#include "video-encode/native/event_pump.hpp"
#include "video-encode/native/frame_encoder.hpp"

namespace zanur::video_encode::native {

struct EncoderSetup {
    std::int32_t width = 0, height = 0, fps = 0, bitrate = 0;
    bool use_gpu = false;
    media::Device* device = nullptr;  // borrowed, may be null
    std::int32_t temporal_layers = 1;
};

// RGB to Y'CbCr in 16.16 fixed point.
struct ColorCoefficients {
    std::int32_t yr, yg, yb, cbr, cbg, cbb, crr, crg, crb, luma_offset;
    bool operator==(const ColorCoefficients&) const = default;
};
// BT.709, limited range.
ColorCoefficients compute_color_coefficients();

// Tightly packed B, G, R, A (R, G, B, A with `rgba_order`; even width and height) to an NV12
// luma plane and an interleaved chroma plane.
void convert_to_nv12(const std::uint8_t* pixels, bool rgba_order, std::int32_t width, std::int32_t height,
                     const ColorCoefficients& k, std::uint8_t* luma, std::size_t luma_pitch, std::uint8_t* chroma,
                     std::size_t chroma_pitch);

struct PendingSubmission {
    std::uint64_t timestamp_us = 0;
    std::int64_t submitted_ns = 0;
};

// Reads of the encoder's environment switches.
bool gpu_disabled_by_env();
std::uint32_t quality_vs_speed_from_env();
// ZANUR_MF_VBV_MS as a window in ms; none when it is 0 (no buffer size is set).
std::optional<std::uint32_t> vbv_window_ms_from_env();

class H264Encoder final : public FrameEncoder {
public:
    static std::unique_ptr<H264Encoder> create(const EncoderSetup& setup, std::shared_ptr<Waker> waker);
    ~H264Encoder() override;

    std::int32_t width() const override { return width_; }
    std::int32_t height() const override { return height_; }
    bool is_hardware() const override { return is_hardware_; }
    bool can_accept_input() override;
    media::Status encode_frame(const std::uint8_t* pixels, bool rgba_order, std::uint64_t timestamp_us,
                               bool keyframe) override;
    media::Status drain_output(std::vector<AccessUnitRecord>& units) override;
    bool set_bitrate(std::int32_t bitrate) override;

    media::Status encode_texture(media::Texture* texture, std::uint64_t timestamp_us, bool keyframe);
    bool has_texture_input() const { return false; }
    bool is_async() const { return is_async_; }

private:
    H264Encoder(const EncoderSetup& setup, std::shared_ptr<Waker> waker);

    bool activate_hardware(std::optional<std::uint64_t> adapter, bool texture_input);
    media::Status attach_transform(std::unique_ptr<media::Transform> transform,
                                   std::unique_ptr<media::Activate> activate, bool is_hardware);
    void apply_codec_settings();
    void apply_vbv();
    media::Status set_output_type();
    media::Status set_input_type();
    void release_transform();

    media::Status submit_sample(const std::shared_ptr<media::Sample>& sample, std::uint64_t timestamp_us, bool keyframe);
    media::Status process_one_output(std::vector<AccessUnitRecord>& units, bool& produced);
    media::Status handle_output_sample(const media::Sample& sample, std::vector<AccessUnitRecord>& units);
    void trace_timing(std::int64_t submitted_ns, std::int64_t now, std::size_t unit_size);

    std::int32_t width_, height_, fps_, bitrate_;
    bool use_gpu_;
    media::Device* device_;
    std::int32_t temporal_layers_;
    std::shared_ptr<Waker> waker_;
    bool started_ = false;
    bool is_hardware_ = false;
    bool is_async_ = false;
    std::uint32_t input_id_ = 0, output_id_ = 0;
    std::unique_ptr<media::Transform> transform_;
    std::unique_ptr<media::Activate> activate_;
    media::CodecApi* codec_ = nullptr;
    std::shared_ptr<AsyncEventPump> pump_;
    std::shared_ptr<media::Sample> output_buffer_;
    std::shared_ptr<media::Sample> input_buffer_;  // reused once the transform has let it go
    ColorCoefficients colour_;
    ByteVec stream_sets_, media_type_sets_;
    std::vector<AccessUnitRecord> stash_;
    std::deque<PendingSubmission> pending_;
    bool in_event_ = false;
    std::int64_t event_ns_ = 0;
    struct Trace {
        std::int32_t count = 0;
        double sum_submit_to_event = 0, max_submit_to_event = 0;
        double sum_event_to_unit = 0, max_event_to_unit = 0;
        std::int32_t lines = 0;
    } trace_;
    bool texture_input_requested_ = false;
};

}  // namespace zanur::video_encode::native
