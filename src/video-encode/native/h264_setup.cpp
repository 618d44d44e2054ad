// Choosing, configuring, retuning and releasing the encoder transform.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "video-encode/native/h264_encoder.hpp"
#include "common/log.hpp"
#include "video-encode/native/log.hpp"

namespace zanur::video_encode::native {

using namespace media;

namespace {

// The variable's value when it has 1 to max_len - 1 characters (it is read into a buffer of
// max_len bytes), else none.
std::optional<std::string> env_in_buffer(const char* name, std::size_t max_len) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    const std::size_t n = std::strlen(value);
    if (n >= max_len) return std::nullopt;
    return std::string(value, n);
}

}  // namespace

bool gpu_disabled_by_env() {
    const auto v = env_in_buffer("ZANUR_MF_GPU", 8);
    if (!v || v->empty()) return false;
    std::string lower = *v;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return lower == "0" || lower == "off";
}

std::uint32_t quality_vs_speed_from_env() {
    const auto v = env_in_buffer("ZANUR_MF_QVS", 8);
    if (!v || v->empty()) return 0;
    const long n = std::strtol(v->c_str(), nullptr, 10);  // leading blanks, sign, digits; none gives 0
    return std::uint32_t(std::clamp<long>(n, 0, 100));
}

std::optional<std::uint32_t> vbv_window_ms_from_env() {
    const auto v = env_in_buffer("ZANUR_MF_VBV_MS", 16);
    if (!v || v->empty()) return 100;
    char* end = nullptr;
    const long long n = std::strtoll(v->c_str(), &end, 10);
    if (end == v->c_str() || *end != '\0' || n < 0) return 100;
    if (n == 0) return std::nullopt;
    return std::uint32_t(std::clamp<long long>(n, 16, 2000));
}

H264Encoder::H264Encoder(const EncoderSetup& s, std::shared_ptr<Waker> waker)
    : width_(s.width),
      height_(s.height),
      fps_(std::max(s.fps, 1)),
      bitrate_(std::max(s.bitrate, 100'000)),
      use_gpu_(s.use_gpu),
      device_(s.device),
      temporal_layers_(s.temporal_layers),
      waker_(std::move(waker)),
      colour_(compute_color_coefficients()) {}

std::unique_ptr<H264Encoder> H264Encoder::create(const EncoderSetup& setup, std::shared_ptr<Waker> waker) {
    if (setup.width < 2 || setup.height < 2 || setup.width % 2 || setup.height % 2) return nullptr;
    if (failed(startup())) return nullptr;
    std::unique_ptr<H264Encoder> encoder(new H264Encoder(setup, std::move(waker)));
    encoder->started_ = true;
    bool attached = false;
    if (encoder->use_gpu_ && encoder->device_ && !gpu_disabled_by_env())
        attached = encoder->activate_hardware(encoder->device_->adapter_luid(), true);
    if (!attached && encoder->use_gpu_) attached = encoder->activate_hardware(std::nullopt, false);
    if (!attached) {
        auto software = create_software_h264_encoder();
        attached = software && !failed(encoder->attach_transform(std::move(software), nullptr, false));
        if (!attached) encoder->release_transform();
    }
    if (!attached) return nullptr;
    return encoder;
}

H264Encoder::~H264Encoder() {
    release_transform();
    if (started_) media::shutdown();
}

bool H264Encoder::activate_hardware(std::optional<std::uint64_t> adapter, bool texture_input) {
    std::vector<std::unique_ptr<Activate>> found;
    if (failed(enum_transforms(Category::video_encoder, enum_hardware | enum_sort_and_filter, Subtype::nv12,
                               Subtype::h264, adapter, found)))
        return false;
    for (auto& activate : found) {
        std::unique_ptr<Transform> transform;
        if (failed(activate->activate_object(transform)) || !transform) continue;
        texture_input_requested_ = texture_input;
        const Status s = attach_transform(std::move(transform), std::move(activate), true);
        texture_input_requested_ = false;
        if (!failed(s)) return true;
        release_transform();
    }
    return false;
}

Status H264Encoder::attach_transform(std::unique_ptr<Transform> transform, std::unique_ptr<Activate> activate,
                                     bool is_hardware) {
    transform_ = std::move(transform);
    activate_ = std::move(activate);
    is_hardware_ = is_hardware;
    if (transform_->is_async()) {
        if (const Status s = transform_->unlock_async(); failed(s)) return s;
        is_async_ = true;
    }
    transform_->set_low_latency(true);

    std::uint32_t inputs = 0, outputs = 0;
    if (const Status s = transform_->stream_count(inputs, outputs); failed(s)) return s;
    if (inputs != 1 || outputs != 1) return mf_e_invalidstreamnumber;
    if (const Status s = transform_->stream_ids(input_id_, output_id_); s == e_notimpl) {
        input_id_ = output_id_ = 0;
    } else if (failed(s)) {
        return s;
    }
    // The texture input path needs a transform that works on the device; none of this
    // layer's transforms does, so a texture-input candidate is refused here.
    if (texture_input_requested_ && !transform_->d3d11_aware()) return mf_e_unsupported_d3d_type;

    codec_ = transform_->codec_api();
    apply_codec_settings();
    if (const Status s = set_output_type(); failed(s)) return s;
    if (const Status s = set_input_type(); failed(s)) return s;
    apply_codec_settings();
    if (is_async_) {
        auto generator = transform_->event_generator();
        if (!generator) return e_nointerface;
        pump_ = std::make_shared<AsyncEventPump>(std::move(generator), waker_);
        if (const Status s = pump_->start(); failed(s)) return s;
    }
    transform_->process_message(Message::command_flush);
    Status last = transform_->process_message(Message::notify_begin_streaming);
    if (!failed(last)) last = transform_->process_message(Message::notify_start_of_stream);
    return last;
}

void H264Encoder::apply_codec_settings() {
    if (!codec_) return;
    codec_->set_value(CodecProperty::low_latency_mode, 1);
    if (failed(codec_->set_value(CodecProperty::rate_control_mode, 4)))
        codec_->set_value(CodecProperty::rate_control_mode, 0);
    codec_->set_value(CodecProperty::mean_bitrate, std::uint32_t(bitrate_));
    apply_vbv();
    codec_->set_value(CodecProperty::b_picture_count, 0);
    if (temporal_layers_ <= 1) codec_->set_value(CodecProperty::max_ref_frames, 1);
    codec_->set_value(CodecProperty::gop_size, 65535);
    codec_->set_value(CodecProperty::quality_vs_speed, quality_vs_speed_from_env());
    if (temporal_layers_ > 1) codec_->set_value(CodecProperty::temporal_layer_count, std::uint32_t(temporal_layers_));
}

void H264Encoder::apply_vbv() {
    if (codec_) codec_->set_value(CodecProperty::max_bitrate, std::uint32_t(bitrate_));
    const auto window = vbv_window_ms_from_env();
    if (!window || bitrate_ <= 0) return;
    const std::int64_t by_window = std::int64_t(bitrate_) * *window / 1000;
    const std::int64_t two_frames = std::int64_t(bitrate_) * 2 / std::max(fps_, 1);
    const std::uint32_t bits = std::uint32_t(std::min<std::int64_t>(std::max(by_window, two_frames), 0xFFFF'FFFFLL));
    if (bits == 0) return;
    const Status s = codec_ ? codec_->set_value(CodecProperty::buffer_size, bits) : e_nointerface;
    const bool french = log::language() == log::Language::French;
    if (failed(s) && french)
        native_log("mf-vbv", s, "encodeur H.264 : tampon VBV refusé (%u bits)", bits);
    else if (failed(s))
        native_log("mf-vbv", s, "H.264 encoder: VBV buffer refused (%u bits)", bits);
    else if (french)
        native_log("mf-vbv", 0, "encodeur H.264 : tampon VBV accepté (%u bits)", bits);
    else
        native_log("mf-vbv", 0, "H.264 encoder: VBV buffer accepted (%u bits)", bits);
}

namespace {

MediaType frame_type(Subtype subtype, std::int32_t w, std::int32_t h, std::int32_t fps) {
    MediaType t;
    t.subtype = subtype;
    t.width = std::uint32_t(w);
    t.height = std::uint32_t(h);
    t.fps_num = std::uint32_t(fps);
    t.fps_den = 1;
    t.pixel_aspect_num = t.pixel_aspect_den = 1;
    t.interlace_mode = 2;
    return t;
}

}  // namespace

Status H264Encoder::set_output_type() {
    Status last = mf_e_invalidmediatype;
    for (bool with_colour : {true, false}) {
        for (std::uint32_t profile : {100u, 77u, 66u}) {
            MediaType t = frame_type(Subtype::h264, width_, height_, fps_);
            t.avg_bitrate = std::uint32_t(bitrate_);
            t.profile = profile;
            if (with_colour) t.colour = ColourAttributes{};
            last = transform_->set_output_type(output_id_, t);
            if (!failed(last)) return last;
        }
    }
    return last;
}

Status H264Encoder::set_input_type() {
    MediaType t = frame_type(Subtype::nv12, width_, height_, fps_);
    t.default_stride = std::uint32_t(width_);
    t.colour = ColourAttributes{};
    Status last = transform_->set_input_type(input_id_, t);
    if (!failed(last)) return last;
    std::optional<Status> refusal;
    for (std::uint32_t index = 0;; ++index) {
        MediaType offered;
        const Status got = transform_->input_available_type(input_id_, index, offered);
        if (got == mf_e_no_more_types) return refusal.value_or(mf_e_invalidmediatype);
        if (failed(got)) return got;
        if (offered.subtype != Subtype::nv12) continue;
        MediaType candidate = frame_type(Subtype::nv12, width_, height_, fps_);
        candidate.default_stride = std::uint32_t(width_);
        const Status s = transform_->set_input_type(input_id_, candidate);
        if (!failed(s)) return s;
        refusal = s;
    }
}

bool H264Encoder::set_bitrate(std::int32_t bitrate) {
    bitrate_ = std::max(bitrate, 100'000);
    apply_vbv();
    if (!codec_) return false;
    return !failed(codec_->set_value(CodecProperty::mean_bitrate, std::uint32_t(bitrate_)));
}

void H264Encoder::release_transform() {
    if (pump_) pump_->set_stopping();
    if (transform_) {
        transform_->process_message(Message::command_flush);
        transform_->process_message(Message::notify_end_streaming);
        transform_->shutdown();
    }
    codec_ = nullptr;
    transform_.reset();
    if (activate_) {
        activate_->shutdown_object();
        activate_.reset();
    }
    pump_.reset();
    output_buffer_.reset();
    is_hardware_ = false;
    is_async_ = false;
    stream_sets_.clear();
    media_type_sets_.clear();
    stash_.clear();
    pending_.clear();
}

}  // namespace zanur::video_encode::native
