#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

extern "C" {
#include <x264.h>
}

#include "common/runtime_library.hpp"
#include "video-encode/media/h264_backend.hpp"

namespace zanur::video_encode::media {

namespace {

// libx264's functions, from the library opened by the first encoder (an idle host encodes
// nothing). Its names carry its build number through macros, hence the expanded names.
#define ZANUR_X264_ENTRIES(X)                                                                                  \
    X(x264_param_default_preset) X(x264_param_apply_profile) X(x264_picture_init) X(x264_encoder_open)        \
    X(x264_encoder_headers) X(x264_encoder_encode) X(x264_encoder_parameters) X(x264_encoder_reconfig)        \
    X(x264_encoder_close)

struct X264Library {
#define ZANUR_X264_MEMBER(name) decltype(&::name) name = nullptr;
    ZANUR_X264_ENTRIES(ZANUR_X264_MEMBER)
#undef ZANUR_X264_MEMBER
};

const X264Library* x264_library() {
    static const std::optional<X264Library> loaded = []() -> std::optional<X264Library> {
        RuntimeLibrary library(ZANUR_X264_LIBRARY);
        X264Library l;
        bool ok = true;
#define ZANUR_X264_BIND(name) ok = library.bind(l.name, ZANUR_SYMBOL_NAME(name)) && ok;
        ZANUR_X264_ENTRIES(ZANUR_X264_BIND)
#undef ZANUR_X264_BIND
        if (!ok) return std::nullopt;
        return l;
    }();
    return loaded ? &*loaded : nullptr;
}

const char* preset_for(std::uint32_t quality_vs_speed) {
    // The fastest preset drops the High profile's tools; the negotiated profile needs them.
    if (quality_vs_speed <= 33) return "superfast";
    if (quality_vs_speed <= 66) return "veryfast";
    return "faster";
}

const char* profile_name(std::uint32_t profile) {
    return profile == 66 ? "baseline" : profile == 77 ? "main" : "high";
}

void apply_rate(x264_param_t& p, const H264Settings& s, std::uint32_t mean, std::uint32_t max, std::uint32_t buffer) {
    p.rc.i_rc_method = X264_RC_ABR;
    p.rc.i_bitrate = int(std::max<std::uint32_t>(mean / 1000, 1));
    const std::uint32_t cap = s.rate_control_mode == 0 ? mean : (max ? max : mean);
    p.rc.i_vbv_max_bitrate = int(std::max<std::uint32_t>(cap / 1000, 1));
    p.rc.i_vbv_buffer_size = int(std::max<std::uint32_t>((buffer ? buffer : mean) / 1000, 1));
}

class X264Backend final : public H264Backend {
public:
    ~X264Backend() override {
        if (encoder_) x264_->x264_encoder_close(encoder_);
    }

    bool supports_profile(std::uint32_t profile) const override { return profile == 66 || profile == 77 || profile == 100; }
    bool supports_temporal_layers(std::uint32_t count) const override { return count <= 1; }

    bool open(const H264Settings& s) override {
        settings_ = s;
        x264_ = x264_library();
        if (!x264_) return false;
        x264_param_t p;
        if (x264_->x264_param_default_preset(&p, preset_for(s.quality_vs_speed), "zerolatency") < 0) return false;
        p.i_log_level = X264_LOG_NONE;
        p.i_width = int(s.width);
        p.i_height = int(s.height);
        p.i_csp = X264_CSP_NV12;
        p.i_fps_num = s.fps;
        p.i_fps_den = 1;
        p.b_vfr_input = 0;  // variable-rate input would hold every frame until the next one
        p.b_repeat_headers = 1;
        p.b_annexb = 1;
        p.i_bframe = int(s.b_pictures);
        if (s.max_ref_frames) p.i_frame_reference = int(s.max_ref_frames);
        p.i_keyint_max = s.gop_size ? int(s.gop_size) : X264_KEYINT_MAX_INFINITE;
        p.i_scenecut_threshold = 0;  // keyframes only at the start and when forced
        p.i_threads = 4;
        p.b_sliced_threads = 1;  // threads split a picture: no frame of delay
        p.i_sync_lookahead = 0;
        p.rc.i_lookahead = 0;
        if (s.bt709_limited) {
            p.vui.i_colorprim = 1;
            p.vui.i_transfer = 1;
            p.vui.i_colmatrix = 1;
            p.vui.b_fullrange = 0;
        }
        apply_rate(p, s, s.mean_bitrate, s.max_bitrate, s.buffer_size);
        if (x264_->x264_param_apply_profile(&p, profile_name(s.profile)) < 0) return false;
        encoder_ = x264_->x264_encoder_open(&p);
        return encoder_ != nullptr;
    }

    std::vector<std::uint8_t> parameter_sets() override {
        std::vector<std::uint8_t> out;
        if (!encoder_) return out;
        x264_nal_t* nals = nullptr;
        int count = 0;
        if (x264_->x264_encoder_headers(encoder_, &nals, &count) < 0) return out;
        for (int i = 0; i < count; ++i)
            if (nals[i].i_type == NAL_SPS || nals[i].i_type == NAL_PPS)
                out.insert(out.end(), nals[i].p_payload, nals[i].p_payload + nals[i].i_payload);
        return out;
    }

    bool encode(const std::uint8_t* nv12, std::int64_t pts, bool force_idr, EncodedPicture& out) override {
        if (!encoder_) return false;
        x264_picture_t pic, coded;
        x264_->x264_picture_init(&pic);
        pic.img.i_csp = X264_CSP_NV12;
        pic.img.i_plane = 2;
        pic.img.plane[0] = const_cast<std::uint8_t*>(nv12);
        pic.img.i_stride[0] = int(settings_.width);
        pic.img.plane[1] = const_cast<std::uint8_t*>(nv12) + std::size_t(settings_.width) * settings_.height;
        pic.img.i_stride[1] = int(settings_.width);
        pic.i_pts = pts;
        pic.i_type = force_idr ? X264_TYPE_IDR : X264_TYPE_AUTO;
        x264_nal_t* nals = nullptr;
        int count = 0;
        const int size = x264_->x264_encoder_encode(encoder_, &nals, &count, &pic, &coded);
        if (size < 0) return false;
        out.bytes.clear();
        if (size > 0) out.bytes.assign(nals[0].p_payload, nals[0].p_payload + size);
        out.keyframe = size > 0 && coded.b_keyframe;
        return true;
    }

    bool set_bitrate(std::uint32_t mean, std::uint32_t max, std::uint32_t buffer) override {
        if (!encoder_) return true;
        x264_param_t p;
        x264_->x264_encoder_parameters(encoder_, &p);
        apply_rate(p, settings_, mean, max, buffer);
        return x264_->x264_encoder_reconfig(encoder_, &p) >= 0;
    }

private:
    H264Settings settings_;
    const X264Library* x264_ = nullptr;  // set by open
    x264_t* encoder_ = nullptr;
};

}  // namespace

std::unique_ptr<H264Backend> make_x264_backend() { return std::make_unique<X264Backend>(); }

}  // namespace zanur::video_encode::media
