// Frame input: BGRA frames in memory converted to NV12 and submitted to the transform.
#include <algorithm>
#include <cmath>

#include "video-encode/native/h264_encoder.hpp"

namespace zanur::video_encode::native {

using namespace media;

ColorCoefficients compute_color_coefficients() {
    const double kr = 0.2126, kb = 0.0722, kg = 1.0 - kr - kb;
    const double luma = 219.0 / 255.0, chroma = 224.0 / 255.0;
    const double cb = chroma * 0.5 / (1.0 - kb), cr = chroma * 0.5 / (1.0 - kr);
    const auto fixed = [](double v) { return std::int32_t(std::lround(v * 65536.0)); };
    return {fixed(luma * kr),       fixed(luma * kg),      fixed(luma * kb),
            fixed(cb * -kr),        fixed(cb * -kg),       fixed(cb * (1.0 - kb)),
            fixed(cr * (1.0 - kr)), fixed(cr * -kg),       fixed(cr * -kb),
            16};
}

void convert_bgra_to_nv12(const std::uint8_t* bgra, std::int32_t width, std::int32_t height, const ColorCoefficients& k,
                          std::uint8_t* luma, std::size_t luma_pitch, std::uint8_t* chroma, std::size_t chroma_pitch) {
    const std::size_t row_bytes = std::size_t(width) * 4;
    const auto y_of = [&](const std::uint8_t* p) {
        return std::uint8_t((k.yr * p[2] + k.yg * p[1] + k.yb * p[0] + k.luma_offset * 65536 + 32768) >> 16);
    };
    const auto clamp8 = [](std::int32_t v) { return std::uint8_t(std::clamp(v, 0, 255)); };
    for (std::int32_t y = 0; y < height; y += 2) {
        const std::uint8_t* top = bgra + std::size_t(y) * row_bytes;
        const std::uint8_t* bottom = top + row_bytes;
        std::uint8_t* ly0 = luma + std::size_t(y) * luma_pitch;
        std::uint8_t* ly1 = ly0 + luma_pitch;
        std::uint8_t* c = chroma + std::size_t(y / 2) * chroma_pitch;
        for (std::int32_t x = 0; x < width; ++x) {
            ly0[x] = y_of(top + x * 4);
            ly1[x] = y_of(bottom + x * 4);
        }
        for (std::int32_t x = 0; x < width; x += 2) {
            const std::uint8_t* p[4] = {top + x * 4, top + x * 4 + 4, bottom + x * 4, bottom + x * 4 + 4};
            const auto avg = [&](int ch) { return (p[0][ch] + p[1][ch] + p[2][ch] + p[3][ch] + 2) >> 2; };
            const std::int32_t b = avg(0), g = avg(1), r = avg(2);
            c[x] = clamp8((k.cbr * r + k.cbg * g + k.cbb * b + 0x808000) >> 16);
            c[x + 1] = clamp8((k.crr * r + k.crg * g + k.crb * b + 0x808000) >> 16);
        }
    }
}

bool H264Encoder::can_accept_input() {
    if (!transform_) return false;
    if (is_async_) return pump_ && pump_->has_input_credit();
    return true;
}

Status H264Encoder::encode_frame(const std::uint8_t* bgra, std::uint64_t timestamp_us, bool keyframe) {
    if (!transform_) return e_unexpected;
    if (is_async_) {
        if (!pump_ || pump_->is_dead()) return e_fail;
        if (!pump_->take_input_credit()) return mf_e_notaccepting;
    }
    const std::uint32_t pixels = std::uint32_t(width_) * std::uint32_t(height_);
    const std::uint32_t size = pixels + pixels / 2;
    auto sample = std::make_shared<Sample>();
    sample->bytes.resize(size);
    if (sample->bytes.size() < size) return e_outofmemory;
    convert_bgra_to_nv12(bgra, width_, height_, colour_, sample->bytes.data(), std::size_t(width_),
                         sample->bytes.data() + pixels, std::size_t(width_));
    sample->current_length = size;
    return submit_sample(sample, timestamp_us, keyframe);
}

Status H264Encoder::encode_texture(Texture* texture, std::uint64_t, bool) {
    if (!transform_) return e_unexpected;
    if (!has_texture_input()) return e_notimpl;
    if (!texture) return e_pointer;
    return e_notimpl;
}

Status H264Encoder::submit_sample(const std::shared_ptr<Sample>& sample, std::uint64_t timestamp_us, bool keyframe) {
    sample->time = std::int64_t(timestamp_us) * 10;
    sample->duration = 10'000'000 / fps_;
    if (keyframe) {
        if (!codec_) return e_nointerface;
        if (const Status s = codec_->set_value(CodecProperty::force_keyframe, 1); failed(s)) return s;
    }
    const std::int64_t submitted = now_ns();
    Status result = transform_->process_input(input_id_, sample);
    if (result == mf_e_notaccepting) {
        if (is_async_) return result;
        for (int i = 0; i < 16; ++i) {
            bool produced = false;
            if (const Status s = process_one_output(stash_, produced); failed(s)) return s;
            if (!produced) break;
        }
        result = transform_->process_input(input_id_, sample);
    }
    if (!failed(result)) {
        if (pending_.size() >= 64) pending_.pop_front();
        pending_.push_back({timestamp_us, submitted});
    }
    return result;
}

}  // namespace zanur::video_encode::native
