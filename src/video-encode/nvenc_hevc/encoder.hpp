// NvencHevcEncoder: the VideoEncoder for "hevc-444" on the hardware encoder's driver. Frames in
// memory are converted to planar 4:4:4 and encoded synchronously: each encode call returns its
// own access unit. A frame-size change or a failed encode reopens the session on a new device.
#pragma once

#include <memory>

#include "video-encode/encoder_rules.hpp"
#include "video-encode/nvenc/session.hpp"
#include "video-encode/nvenc_hevc/device.hpp"
#include "video-encode/video_encoder.hpp"
#include "video-encode/yuv/yuv.hpp"

namespace zanur::video_encode::nvenc_hevc {

class NvencHevcEncoder final : public VideoEncoder {
public:
    // `api` is the loaded function table; it outlives the encoder.
    static Result<std::unique_ptr<NvencHevcEncoder>, EncodeError> create(const EncoderConfig& config,
                                                                         const nvenc::Api& api,
                                                                         DeviceOpener device_opener);
    ~NvencHevcEncoder() override;
    NvencHevcEncoder(const NvencHevcEncoder&) = delete;
    NvencHevcEncoder& operator=(const NvencHevcEncoder&) = delete;

    bool capability_a() const override { return true; }
    bool capability_b() const override { return true; }
    std::uint32_t bitrate() const override { return bitrate_requested_; }
    UnitResult encode(const CpuFrame& frame, std::int64_t timestamp_us) override;
    bool accepts_textures() const override { return false; }
    UnitResult encode_texture(GpuHandle texture, std::uint32_t width, std::uint32_t height,
                              std::int64_t timestamp_us) override;
    UnitsResult poll_output() override { return std::vector<EncodedUnit>{}; }
    std::size_t pending() const override { return 0; }
    void request_keyframe() override { force_keyframe_ = true; }
    std::optional<double> quality_score() const override { return std::nullopt; }
    VoidResult set_bitrate(std::uint32_t bits_per_second) override;
    VoidResult set_fps(std::uint32_t fps) override;

private:
    NvencHevcEncoder(const EncoderConfig& config, const nvenc::Api& api, DeviceOpener device_opener);
    VoidResult open_session();
    void close_session();

    const nvenc::Api& api_;
    nvenc::NvencSession* session_ = nullptr;
    std::shared_ptr<media::Device> device_;
    TimestampSequence timestamps_;
    yuv::YuvPlanes planes_;
    DeviceOpener device_opener_;
    std::uint32_t bitrate_applied_, fps_applied_;
    std::uint32_t width_, height_;
    std::uint32_t fps_requested_, bitrate_requested_;
    bool force_keyframe_ = false;
};

}  // namespace zanur::video_encode::nvenc_hevc
