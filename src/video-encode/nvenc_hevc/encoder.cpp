#include "video-encode/nvenc_hevc/encoder.hpp"

#include <chrono>
#include <limits>

#include "video-encode/nvenc_hevc/result_error.hpp"

namespace zanur::video_encode::nvenc_hevc {

namespace {

bool negative_as_i32(std::uint32_t value) { return value > 0x7FFF'FFFFu; }

std::uint64_t saturating_micros(std::chrono::steady_clock::duration elapsed) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
    return us < 0 ? 0 : std::uint64_t(us);
}

}  // namespace

Result<std::unique_ptr<NvencHevcEncoder>, EncodeError> NvencHevcEncoder::create(const EncoderConfig& config,
                                                                                const nvenc::Api& api,
                                                                                DeviceOpener device_opener) {
    if (config.codec != CodecId::hevc_444 || !config.chroma_444)
        return err(EncodeError::unsupported("NVENC : HEVC 4:4:4 seulement"));
    std::unique_ptr<NvencHevcEncoder> encoder(new NvencHevcEncoder(config, api, std::move(device_opener)));
    if (auto opened = encoder->open_session(); !opened) return err(opened.error());
    return encoder;
}

NvencHevcEncoder::NvencHevcEncoder(const EncoderConfig& config, const nvenc::Api& api, DeviceOpener device_opener)
    : api_(api),
      planes_(yuv::YuvPlanes::make(config.width, config.height)),
      device_opener_(std::move(device_opener)),
      bitrate_applied_(config.bitrate),
      fps_applied_(config.fps),
      width_(config.width),
      height_(config.height),
      fps_requested_(config.fps),
      bitrate_requested_(config.bitrate) {}

NvencHevcEncoder::~NvencHevcEncoder() { close_session(); }

void NvencHevcEncoder::close_session() {
    nvenc::close_session(session_);
    session_ = nullptr;
    device_.reset();
}

VoidResult NvencHevcEncoder::open_session() {
    auto device = device_opener_();
    if (!device) return err(device.error());
    const std::uint32_t bitrate = std::max(bitrate_requested_, bitrate_floor);
    if (negative_as_i32(width_)) return err(EncodeError::invalid_settings("largeur"));
    if (negative_as_i32(height_)) return err(EncodeError::invalid_settings("hauteur"));
    if (negative_as_i32(fps_requested_)) return err(EncodeError::invalid_settings("cadence"));
    if (negative_as_i32(bitrate)) return err(EncodeError::invalid_settings("débit"));
    int code = 0;
    nvenc::NvencSession* session = nvenc::open_session(api_, device->pointer, std::int32_t(width_),
                                                       std::int32_t(height_), std::int32_t(fps_requested_), bitrate,
                                                       code);
    if (!session) return err(mapped_error(code, "NvEncInitializeEncoder"));
    close_session();
    session_ = session;
    device_ = std::move(device->device);
    bitrate_applied_ = bitrate_requested_;
    fps_applied_ = fps_requested_;
    force_keyframe_ = true;  // every session starts with a keyframe
    return {};
}

UnitResult NvencHevcEncoder::encode(const CpuFrame& frame, std::int64_t timestamp_us) {
    if (auto checked = check_cpu_frame(frame); !checked) return err(checked.error());
    const auto started = std::chrono::steady_clock::now();

    if (frame.width != width_ || frame.height != height_) {
        close_session();
        width_ = frame.width;
        height_ = frame.height;
        if (auto opened = open_session(); !opened) return err(opened.error());
    } else if (!session_) {
        if (auto opened = open_session(); !opened) return err(opened.error());
    }

    if (bitrate_requested_ != bitrate_applied_ || fps_requested_ != fps_applied_) {
        const auto bitrate = native_bitrate(bitrate_requested_);
        if (!bitrate) return err(bitrate.error());
        if (negative_as_i32(fps_requested_)) return err(EncodeError::invalid_settings("cadence"));
        if (session_) nvenc::reconfigure(session_, std::uint32_t(*bitrate), std::int32_t(fps_requested_));
        bitrate_applied_ = bitrate_requested_;
        fps_applied_ = fps_requested_;
    }

    if (planes_.plane_width != frame.width || planes_.plane_height != frame.height)
        planes_ = yuv::YuvPlanes::make(frame.width, frame.height);
    yuv::convert_frame(frame, planes_);

    const auto effective = timestamps_.next(timestamp_us);
    if (!effective) return err(effective.error());

    const std::uint8_t* data = nullptr;
    std::uint64_t size = 0;
    int keyframe = 0;
    const int result = nvenc::encode_picture(session_, planes_.y.data(), planes_.cb.data(), planes_.cr.data(),
                                             planes_.plane_width, std::uint64_t(*effective), force_keyframe_ ? 1 : 0,
                                             &data, &size, &keyframe);
    if (result == nvenc::result_picture && data && size > 0) {
        if (keyframe) force_keyframe_ = false;
        EncodedUnit unit;
        unit.data.assign(data, data + size);
        unit.timestamp_us = *effective;
        unit.latency_us = saturating_micros(std::chrono::steady_clock::now() - started);
        unit.width = width_;
        unit.height = height_;
        unit.keyframe = keyframe != 0;
        unit.discardable = false;
        return std::optional<EncodedUnit>(std::move(unit));
    }
    if (result < 0) {
        close_session();
        return err(mapped_error(result, "NvEncEncodePicture"));
    }
    return std::optional<EncodedUnit>();
}

UnitResult NvencHevcEncoder::encode_texture(GpuHandle texture, std::uint32_t, std::uint32_t, std::int64_t) {
    texture.owner.reset();
    return err(EncodeError::unsupported("entrée en textures"));
}

VoidResult NvencHevcEncoder::set_bitrate(std::uint32_t bits_per_second) {
    bitrate_requested_ = bits_per_second;
    return {};
}

VoidResult NvencHevcEncoder::set_fps(std::uint32_t fps) {
    if (auto checked = check_fps(fps); !checked) return checked;
    fps_requested_ = fps;
    return {};
}

}  // namespace zanur::video_encode::nvenc_hevc
