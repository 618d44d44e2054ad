#include "video-encode/mf_h264/encoder.hpp"

#include <algorithm>

#include "video-encode/bitstream/bitstream.hpp"

namespace zanur::video_encode::mf_h264 {

namespace {

constexpr auto freshness = std::chrono::nanoseconds(500'000'000);
constexpr auto stall_limit = std::chrono::seconds(3);
constexpr std::uint32_t max_nonkey_outputs = 7;

std::uint64_t micros_since(MfH264Encoder::clock::time_point t) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(MfH264Encoder::clock::now() - t).count();
    return us < 0 ? 0 : std::uint64_t(us);
}

}  // namespace

const NativeApi& component_api() {
    static const NativeApi api{native::create_encoder,   native::encode,      native::poll_output,
                               native::set_bitrate,      native::accepts_textures, native::is_hardware,
                               native::destroy_encoder};
    return api;
}

MfH264Encoder::MfH264Encoder(const EncoderConfig& c, const NativeApi& api)
    : api_(api),
      gpu_(c.gpu),
      width_(c.width),
      height_(c.height),
      fps_(c.fps),
      bitrate_requested_(c.bitrate),
      bitrate_applied_(c.bitrate),
      temporal_layers_(c.temporal_layers) {}

Result<std::unique_ptr<VideoEncoder>, EncodeError> MfH264Encoder::create(const EncoderConfig& config,
                                                                         const NativeApi& api) {
    std::unique_ptr<MfH264Encoder> encoder(new MfH264Encoder(config, api));
    if (auto made = encoder->create_native(); !made) return err(made.error());
    return std::unique_ptr<VideoEncoder>(std::move(encoder));
}

MfH264Encoder::~MfH264Encoder() { destroy_native(); }

VoidResult MfH264Encoder::create_native() {
    const std::pair<std::uint32_t, const char*> fields[] = {
        {width_, "largeur"}, {height_, "hauteur"}, {fps_, "cadence"}};
    for (auto [value, name] : fields)
        if (value > 0x7FFF'FFFFu) return err(EncodeError::invalid_settings(name));
    const auto bitrate = native_bitrate(bitrate_requested_);
    if (!bitrate) return err(bitrate.error());
    media::Device* device = nullptr;
    if (gpu_ && gpu_->kind == GpuKind::device) device = static_cast<media::Device*>(gpu_->object);
    native_ = api_.create_encoder(std::int32_t(width_), std::int32_t(height_), std::int32_t(fps_), *bitrate,
                                  textures_wanted_ ? 1 : 0, device, temporal_layers_);
    if (!native_) return err(EncodeError::encoder("Media Foundation : aucun encodeur H.264"));
    is_hardware_ = api_.is_hardware(native_) != 0;
    texture_ready_ = api_.accepts_textures(native_) != 0;
    bitrate_applied_ = bitrate_requested_;
    force_keyframe_ = false;
    awaiting_keyframe_ = true;
    nonkey_outputs_ = 0;
    stall_since_.reset();
    submissions_.clear();
    return {};
}

void MfH264Encoder::destroy_native() {
    if (native_) api_.destroy_encoder(native_);
    native_ = nullptr;
}

EncodeError MfH264Encoder::fail(std::string_view text) {
    if (is_hardware_) textures_wanted_ = false;
    destroy_native();
    submissions_.clear();
    return EncodeError::encoder(text);
}

VoidResult MfH264Encoder::prepare(std::uint32_t width, std::uint32_t height) {
    if (width != width_ || height != height_) {
        destroy_native();
        width_ = width;
        height_ = height;
    }
    if (!native_) {
        if (auto made = create_native(); !made) return made;
    }
    if (bitrate_requested_ != bitrate_applied_) {
        const auto floored = native_bitrate(bitrate_requested_);
        if (!floored) return err(floored.error());
        api_.set_bitrate(native_, *floored);
        bitrate_applied_ = bitrate_requested_;
    }
    return {};
}

UnitResult MfH264Encoder::encode(const CpuFrame& frame, std::int64_t timestamp_us) {
    if (auto checked = check_cpu_frame(frame); !checked) return err(checked.error());
    const auto submitted_at = clock::now();
    if (auto ready = prepare(frame.width, frame.height); !ready) return err(ready.error());
    const std::size_t row = std::size_t(frame.width) * 4;
    const std::uint8_t* bytes = frame.pixels.data();
    // The component reads either channel order itself; only padded rows need packing first.
    if (frame.stride != row) {
        staging_.resize(row * frame.height);
        for (std::uint32_t y = 0; y < frame.height; ++y) {
            const std::uint8_t* src = frame.pixels.data() + y * frame.stride;
            std::copy(src, src + row, staging_.data() + y * row);
        }
        bytes = staging_.data();
    }
    return submit(bytes, frame.rgba_order, nullptr, timestamp_us, submitted_at);
}

UnitResult MfH264Encoder::encode_texture(GpuHandle texture, std::uint32_t width, std::uint32_t height,
                                         std::int64_t timestamp_us) {
    const GpuHandle handle = std::move(texture);  // released when this call ends
    if (auto checked = check_frame_size(width, height); !checked) return err(checked.error());
    const auto submitted_at = clock::now();
    if (auto ready = prepare(width, height); !ready) return err(ready.error());
    if (!texture_ready_) return err(EncodeError::unsupported("entrée en textures perdue (repli)"));
    if (handle.kind == GpuKind::device) return err(EncodeError::invalid_frame("poignée GPU : texture attendue"));
    return submit(nullptr, false, static_cast<media::Texture*>(handle.object), timestamp_us, submitted_at);
}

int MfH264Encoder::submission_timeout_ms(std::uint32_t fps) {
    return std::max(int(1500 / std::max<std::uint32_t>(fps, 1)), 20);
}

UnitResult MfH264Encoder::submit(const std::uint8_t* pixels, bool rgba_order, media::Texture* texture,
                                 std::int64_t timestamp_us, clock::time_point submitted_at) {
    const auto effective = timestamps_.next(timestamp_us);
    if (!effective) return err(effective.error());
    const bool keyframe = force_keyframe_;
    int accepted = 0, unit_keyframe = 0;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::int64_t unit_timestamp = 0;
    const int code = api_.encode(native_, pixels, rgba_order ? 1 : 0, texture, std::uint64_t(*effective), keyframe ? 1 : 0,
                                 submission_timeout_ms(fps_), &accepted, &data, &size, &unit_keyframe, &unit_timestamp);
    if (code < 0) return err(fail("Media Foundation : échec d'encodage"));
    std::optional<std::vector<std::uint8_t>> output;
    if (code == 1 && data && size > 0) output.emplace(data, data + size);
    if (accepted) {
        stall_since_.reset();
        submissions_.push_back({*effective, submitted_at});
        if (keyframe) {
            force_keyframe_ = false;
            awaiting_keyframe_ = true;
            nonkey_outputs_ = 0;
        }
    } else {
        if (!stall_since_) stall_since_ = submitted_at;
        if (clock::now() - *stall_since_ > stall_limit) return err(fail("Media Foundation : encodeur muet"));
    }
    if (!output) return std::optional<EncodedUnit>{};
    return std::optional<EncodedUnit>(
        finish(output->data(), output->size(), unit_keyframe != 0, unit_timestamp, timestamp_us));
}

EncodedUnit MfH264Encoder::finish(const std::uint8_t* data, std::size_t size, bool keyframe, std::int64_t unit_timestamp,
                                  std::int64_t fallback) {
    EncodedUnit unit;
    std::optional<Submission> matched;
    while (!submissions_.empty() && submissions_.front().timestamp_us <= unit_timestamp) {
        matched = submissions_.front();
        submissions_.pop_front();
    }
    unit.latency_us = matched ? micros_since(matched->submitted_at) : 0;

    if (keyframe) {
        awaiting_keyframe_ = false;
    } else if (awaiting_keyframe_ && ++nonkey_outputs_ > max_nonkey_outputs) {
        // The encoder never delivered the keyframe it owes: start over with a new one.
        destroy_native();
        awaiting_keyframe_ = false;
        submissions_.clear();
    }

    unit.data.assign(data, data + size);
    if (temporal_layers_ > 1) {
        if (auto stripped = bitstream::strip_prefix_nals(unit.data)) unit.data = std::move(*stripped);
        unit.discardable = !keyframe && bitstream::is_discardable(CodecId::h264_420, unit.data);
    }
    unit.timestamp_us = unit_timestamp >= 0 ? unit_timestamp : fallback;
    unit.width = width_;
    unit.height = height_;
    unit.keyframe = keyframe;
    return unit;
}

UnitsResult MfH264Encoder::poll_output() {
    const auto now = clock::now();
    while (!submissions_.empty() && now - submissions_.front().submitted_at > freshness) submissions_.pop_front();
    std::vector<EncodedUnit> units;
    while (native_) {
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
        int keyframe = 0;
        std::int64_t timestamp = 0;
        const int code = api_.poll_output(native_, &data, &size, &keyframe, &timestamp);
        if (code < 0) return err(fail("Media Foundation : échec d'encodage"));
        if (code != 1 || !data || size == 0) break;
        units.push_back(finish(data, size, keyframe != 0, timestamp, 0));
    }
    return units;
}

std::size_t MfH264Encoder::pending() const {
    if (!native_) return 0;
    const auto now = clock::now();
    return std::size_t(std::count_if(submissions_.begin(), submissions_.end(),
                                     [&](const Submission& s) { return now - s.submitted_at <= freshness; }));
}

VoidResult MfH264Encoder::set_bitrate(std::uint32_t bits_per_second) {
    bitrate_requested_ = bits_per_second;
    return {};
}

VoidResult MfH264Encoder::set_fps(std::uint32_t fps) {
    if (auto ok = check_fps(fps); !ok) return ok;
    fps_ = fps;
    return {};
}

}  // namespace zanur::video_encode::mf_h264
