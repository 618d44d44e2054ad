// A stand-in for the hardware HEVC encoder's driver, built as its own loadable library: it
// answers the driver interface of driver_api.hpp and encodes with libx265 on the processor.
// It offers HEVC only, takes planar 4:4:4 8-bit input, encodes synchronously (one access unit
// per picture), checks the version value of every record it is handed and keeps its own rate
// control. Whatever preset is asked for, it runs x265's fastest preset tuned for zero latency.
#include <x265.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "video-encode/nvenc/driver_api.hpp"

namespace {

using namespace zanur::video_encode::nvenc;

// What this stand-in reports of itself.
constexpr std::uint32_t standin_api_version = 0xB1;
constexpr std::int32_t standin_width_max = 4096;
constexpr std::int32_t standin_height_max = 2304;
constexpr std::uint32_t pitch_alignment = 64;

// The driver's rate control. x265 cannot change its own rate control once opened, so the
// stand-in runs it at a constant quantiser and chooses each picture's quantiser itself:
// constant-QP mode uses the configured one; the bitrate modes steer it towards the bits one
// picture may take (bitrate ÷ frame rate), by the rule that 6 steps halve the bits.
class QpSteering {
public:
    void configure(const RcParams& rc, std::uint32_t fps, std::uint32_t pixels) {
        constant_ = rc.rate_control_mode == rc_constqp;
        if (constant_) {
            qp_ = rc.const_qp ? double(std::min<std::uint32_t>(rc.const_qp, 51)) : 28.0;
            return;
        }
        target_bits_ = double(rc.average_bitrate) / double(fps ? fps : 1);
        if (!started_) {
            // A first guess from the bits per pixel; the steering corrects it within a few pictures.
            const double bits_per_pixel = std::max(1e-6, target_bits_ / double(pixels ? pixels : 1));
            qp_ = std::clamp(37.0 - 6.0 * std::log2(bits_per_pixel / 0.02), 18.0, 48.0);
            started_ = true;
        }
    }
    int picture_qp() const { return int(std::lround(qp_)); }
    // Keyframes cost several times a predicted picture and do not steer.
    void observe(std::size_t bytes, bool keyframe) {
        if (constant_ || keyframe || bytes == 0 || target_bits_ <= 0) return;
        const double error = 6.0 * std::log2(double(bytes) * 8.0 / target_bits_);
        qp_ = std::clamp(qp_ + std::clamp(error * 0.6, -6.0, 6.0), 10.0, 51.0);
    }

private:
    bool constant_ = false, started_ = false;
    double qp_ = 28.0;
    double target_bits_ = 0;
};

struct InputBuffer {
    std::uint32_t width = 0, height = 0, pitch = 0;
    std::vector<std::uint8_t> bytes;  // Y, Cb, Cr planes, `pitch` × `height` bytes each
    bool locked = false;
};

struct BitstreamBuffer {
    std::vector<std::uint8_t> bytes;
    std::uint32_t picture_type = pic_type_p;
    std::uint64_t timestamp = 0;
    bool locked = false;
};

struct ParamDeleter {
    void operator()(x265_param* p) const { x265_param_free(p); }
};
struct EncoderDeleter {
    void operator()(x265_encoder* e) const { x265_encoder_close(e); }
};

struct StandinEncoder {
    void* device = nullptr;
    std::unique_ptr<x265_param, ParamDeleter> param;
    std::unique_ptr<x265_encoder, EncoderDeleter> x265;
    std::uint32_t width = 0, height = 0;
    QpSteering rate;
    std::vector<std::unique_ptr<InputBuffer>> inputs;
    std::vector<std::unique_ptr<BitstreamBuffer>> bitstreams;

    InputBuffer* input(void* handle) {
        for (auto& b : inputs)
            if (b.get() == handle) return b.get();
        return nullptr;
    }
    BitstreamBuffer* bitstream(void* handle) {
        for (auto& b : bitstreams)
            if (b.get() == handle) return b.get();
        return nullptr;
    }
};

StandinEncoder* as_encoder(void* handle) { return static_cast<StandinEncoder*>(handle); }

Status open_encode_session_ex(OpenSessionParams* params, void** encoder) {
    if (!params || !encoder) return status_invalid_ptr;
    *encoder = nullptr;
    if (params->version != small_record_version || params->api_version != session_api_version)
        return status_invalid_version;
    if (params->device_type != device_type_directx) return status_unsupported_param;
    if (!params->device) return status_invalid_ptr;
    auto* e = new (std::nothrow) StandinEncoder{};
    if (!e) return status_out_of_memory;
    e->device = params->device;
    *encoder = e;
    return status_success;
}

Status destroy_encoder(void* encoder) {
    if (!encoder) return status_invalid_ptr;
    delete as_encoder(encoder);
    return status_success;
}

Status get_encode_guid_count(void* encoder, std::uint32_t* count) {
    if (!encoder || !count) return status_invalid_ptr;
    *count = 1;
    return status_success;
}

Status get_encode_guids(void* encoder, Guid* guids, std::uint32_t array_size, std::uint32_t* count) {
    if (!encoder || !guids || !count) return status_invalid_ptr;
    if (array_size < 1) return status_not_enough_buffer;
    guids[0] = codec_hevc_guid;
    *count = 1;
    return status_success;
}

Status get_encode_caps(void* encoder, Guid codec, CapsParams* caps, std::int32_t* value) {
    if (!encoder || !caps || !value) return status_invalid_ptr;
    if (caps->version != small_record_version) return status_invalid_version;
    if (!(codec == codec_hevc_guid)) return status_invalid_param;
    switch (caps->caps_to_query) {
        case caps_yuv444_encode: *value = 1; break;
        case caps_width_max: *value = standin_width_max; break;
        case caps_height_max: *value = standin_height_max; break;
        case caps_dyn_bitrate_change: *value = 1; break;
        default: *value = 0; return status_unsupported_param;
    }
    return status_success;
}

Status get_encode_preset_config_ex(void* encoder, Guid codec, Guid preset, std::uint32_t tuning,
                                   PresetConfig* preset_config) {
    if (!encoder || !preset_config) return status_invalid_ptr;
    if (preset_config->version != preset_config_version || preset_config->config.version != config_version)
        return status_invalid_version;
    if (!(codec == codec_hevc_guid) || !(preset == preset_p3_guid) || tuning < 1 || tuning > 4)
        return status_invalid_param;
    // A general-purpose default: 4:2:0, a keyframe every 250 pictures, constant quantiser.
    Config c{};
    c.version = config_version;
    c.gop_length = 250;
    c.frame_interval_p = 1;
    c.rc.version = small_record_version;
    c.rc.rate_control_mode = rc_constqp;
    c.rc.const_qp = 28;
    c.hevc.chroma_format_idc = 1;
    c.hevc.idr_period = 250;
    preset_config->config = c;
    return status_success;
}

Status initialize_encoder(void* encoder, InitializeParams* params) {
    StandinEncoder* e = as_encoder(encoder);
    if (!e || !params) return status_invalid_ptr;
    if (e->x265) return status_invalid_call;
    if (params->version != initialize_params_version) return status_invalid_version;
    const Config* c = params->encode_config;
    if (!c) return status_invalid_ptr;
    if (c->version != config_version || c->rc.version != small_record_version) return status_invalid_version;
    if (!(params->encode_guid == codec_hevc_guid) || !(params->preset_guid == preset_p3_guid))
        return status_invalid_param;
    if (params->encode_width < 2 || params->encode_height < 2 || params->encode_width > standin_width_max ||
        params->encode_height > standin_height_max || params->frame_rate_num == 0 || params->frame_rate_den == 0)
        return status_invalid_param;
    if (params->enable_encode_async != 0 || params->enable_ptd != 1) return status_unsupported_param;
    if (params->buffer_format != buffer_format_yuv444 || c->hevc.chroma_format_idc != 3 ||
        c->hevc.pixel_bit_depth_minus8 != 0 || c->frame_interval_p != 1)
        return status_unsupported_param;

    std::unique_ptr<x265_param, ParamDeleter> p(x265_param_alloc());
    if (!p) return status_out_of_memory;
    x265_param_default_preset(p.get(), "ultrafast", "zerolatency");
    p->logLevel = X265_LOG_NONE;
    p->internalCsp = X265_CSP_I444;
    p->sourceWidth = int(params->encode_width);
    p->sourceHeight = int(params->encode_height);
    p->fpsNum = params->frame_rate_num;
    p->fpsDenom = params->frame_rate_den;
    p->bframes = 0;
    p->scenecutThreshold = 0;  // keyframes only when the GOP or the caller asks
    const std::uint32_t gop = std::min(c->gop_length, c->hevc.idr_period ? c->hevc.idr_period : c->gop_length);
    p->keyframeMax = gop == infinite_gop ? -1 : int(std::min<std::uint32_t>(gop, 0x7FFFFFFF));
    p->bRepeatHeaders = c->hevc.repeat_sps_pps ? 1 : 0;
    p->bEnableAccessUnitDelimiters = c->hevc.output_aud ? 1 : 0;
    p->bEmitInfoSEI = 0;
    const HevcVui& v = c->hevc.vui;
    p->vui.bEnableVideoSignalTypePresentFlag = int(v.video_signal_type_present);
    p->vui.videoFormat = int(v.video_format);
    p->vui.bEnableVideoFullRangeFlag = int(v.video_full_range);
    p->vui.bEnableColorDescriptionPresentFlag = int(v.colour_description_present);
    p->vui.colorPrimaries = int(v.colour_primaries);
    p->vui.transferCharacteristics = int(v.transfer_characteristics);
    p->vui.matrixCoeffs = int(v.colour_matrix);
    p->rc.rateControlMode = X265_RC_CQP;
    p->rc.qp = 28;
    e->rate.configure(c->rc, params->frame_rate_num / params->frame_rate_den,
                      params->encode_width * params->encode_height);
    if (x265_param_apply_profile(p.get(), "main444-8") != 0) return status_unsupported_param;

    std::unique_ptr<x265_encoder, EncoderDeleter> x(x265_encoder_open(p.get()));
    if (!x) return status_invalid_param;
    e->param = std::move(p);
    e->x265 = std::move(x);
    e->width = params->encode_width;
    e->height = params->encode_height;
    return status_success;
}

Status create_input_buffer(void* encoder, CreateInputBuffer* params) {
    StandinEncoder* e = as_encoder(encoder);
    if (!e || !params) return status_invalid_ptr;
    if (params->version != small_record_version) return status_invalid_version;
    if (!e->x265) return status_encoder_not_initialized;
    if (params->buffer_format != buffer_format_yuv444 || params->width != e->width || params->height != e->height)
        return status_invalid_param;
    auto buffer = std::make_unique<InputBuffer>();
    buffer->width = params->width;
    buffer->height = params->height;
    buffer->pitch = (params->width + pitch_alignment - 1) / pitch_alignment * pitch_alignment;
    buffer->bytes.assign(std::size_t(buffer->pitch) * buffer->height * 3, 0);
    params->input_buffer = buffer.get();
    e->inputs.push_back(std::move(buffer));
    return status_success;
}

template <class Buffer>
Status destroy_buffer(std::vector<std::unique_ptr<Buffer>>& buffers, void* handle) {
    const auto it = std::find_if(buffers.begin(), buffers.end(), [&](const auto& b) { return b.get() == handle; });
    if (it == buffers.end()) return status_invalid_param;
    buffers.erase(it);
    return status_success;
}

Status destroy_input_buffer(void* encoder, void* buffer) {
    if (!encoder) return status_invalid_ptr;
    return destroy_buffer(as_encoder(encoder)->inputs, buffer);
}

Status create_bitstream_buffer(void* encoder, CreateBitstreamBuffer* params) {
    StandinEncoder* e = as_encoder(encoder);
    if (!e || !params) return status_invalid_ptr;
    if (params->version != small_record_version) return status_invalid_version;
    if (!e->x265) return status_encoder_not_initialized;
    auto buffer = std::make_unique<BitstreamBuffer>();
    params->bitstream_buffer = buffer.get();
    e->bitstreams.push_back(std::move(buffer));
    return status_success;
}

Status destroy_bitstream_buffer(void* encoder, void* buffer) {
    if (!encoder) return status_invalid_ptr;
    return destroy_buffer(as_encoder(encoder)->bitstreams, buffer);
}

Status lock_input_buffer(void* encoder, LockInputBuffer* params) {
    StandinEncoder* e = as_encoder(encoder);
    if (!e || !params) return status_invalid_ptr;
    if (params->version != small_record_version) return status_invalid_version;
    InputBuffer* b = e->input(params->input_buffer);
    if (!b) return status_invalid_param;
    if (b->locked) return status_lock_busy;
    b->locked = true;
    params->buffer_data = b->bytes.data();
    params->pitch = b->pitch;
    return status_success;
}

Status unlock_input_buffer(void* encoder, void* buffer) {
    StandinEncoder* e = as_encoder(encoder);
    if (!e) return status_invalid_ptr;
    InputBuffer* b = e->input(buffer);
    if (!b || !b->locked) return status_invalid_param;
    b->locked = false;
    return status_success;
}

bool starts_with_parameter_sets(const std::vector<std::uint8_t>& au) {
    // x265 writes 4-byte start codes; the first unit's type is in the byte after it.
    return au.size() > 4 && ((au[4] >> 1) & 0x3F) == 32;
}

Status encode_picture(void* encoder, PicParams* params) {
    StandinEncoder* e = as_encoder(encoder);
    if (!e || !params) return status_invalid_ptr;
    if (params->version != pic_params_version) return status_invalid_version;
    if (!e->x265) return status_encoder_not_initialized;
    InputBuffer* in = e->input(params->input_buffer);
    BitstreamBuffer* out = e->bitstream(params->output_bitstream);
    if (!in || !out) return status_invalid_param;
    if (in->locked || out->locked) return status_lock_busy;
    if (params->input_width != e->width || params->input_height != e->height || params->input_pitch != in->pitch ||
        params->buffer_format != buffer_format_yuv444 || params->picture_struct != pic_struct_frame)
        return status_invalid_param;

    x265_picture picture;
    x265_picture_init(e->param.get(), &picture);
    const std::size_t plane = std::size_t(in->pitch) * in->height;
    for (int k = 0; k < 3; ++k) {
        picture.planes[k] = in->bytes.data() + k * plane;
        picture.stride[k] = int(in->pitch);
    }
    picture.pts = std::int64_t(params->input_timestamp);
    picture.forceqp = e->rate.picture_qp() + 1;  // x265 reads forceqp − 1
    const bool idr = params->encode_pic_flags & pic_flag_force_idr;
    picture.sliceType = idr ? X265_TYPE_IDR : (params->encode_pic_flags & pic_flag_force_intra) ? X265_TYPE_I
                                                                                                 : X265_TYPE_AUTO;
    x265_nal* nals = nullptr;
    std::uint32_t nal_count = 0;
    x265_picture picture_out;
    x265_picture_init(e->param.get(), &picture_out);
    const int produced = x265_encoder_encode(e->x265.get(), &nals, &nal_count, &picture, &picture_out);
    if (produced < 0) return status_generic;
    if (produced == 0 || nal_count == 0) return status_need_more_input;

    out->bytes.clear();
    for (std::uint32_t i = 0; i < nal_count; ++i)
        out->bytes.insert(out->bytes.end(), nals[i].payload, nals[i].payload + nals[i].sizeBytes);
    if ((params->encode_pic_flags & pic_flag_output_spspps) && !starts_with_parameter_sets(out->bytes)) {
        x265_nal* headers = nullptr;
        std::uint32_t header_count = 0;
        if (x265_encoder_headers(e->x265.get(), &headers, &header_count) < 0) return status_generic;
        std::vector<std::uint8_t> sets;
        for (std::uint32_t i = 0; i < header_count; ++i)
            sets.insert(sets.end(), headers[i].payload, headers[i].payload + headers[i].sizeBytes);
        out->bytes.insert(out->bytes.begin(), sets.begin(), sets.end());
    }
    switch (picture_out.sliceType) {
        case X265_TYPE_IDR: out->picture_type = pic_type_idr; break;
        case X265_TYPE_I: out->picture_type = pic_type_i; break;
        case X265_TYPE_B:
        case X265_TYPE_BREF: out->picture_type = pic_type_b; break;
        default: out->picture_type = pic_type_p; break;
    }
    out->timestamp = std::uint64_t(picture_out.pts);
    e->rate.observe(out->bytes.size(), out->picture_type == pic_type_idr || out->picture_type == pic_type_i);
    return status_success;
}

Status lock_bitstream(void* encoder, LockBitstream* params) {
    StandinEncoder* e = as_encoder(encoder);
    if (!e || !params) return status_invalid_ptr;
    if (params->version != small_record_version) return status_invalid_version;
    BitstreamBuffer* b = e->bitstream(params->output_bitstream);
    if (!b) return status_invalid_param;
    if (b->locked) return status_lock_busy;
    b->locked = true;
    params->bitstream_buffer = b->bytes.data();
    params->bitstream_size_in_bytes = std::uint32_t(b->bytes.size());
    params->picture_type = b->picture_type;
    params->output_timestamp = b->timestamp;
    return status_success;
}

Status unlock_bitstream(void* encoder, void* buffer) {
    StandinEncoder* e = as_encoder(encoder);
    if (!e) return status_invalid_ptr;
    BitstreamBuffer* b = e->bitstream(buffer);
    if (!b || !b->locked) return status_invalid_param;
    b->locked = false;
    return status_success;
}

Status reconfigure_encoder(void* encoder, ReconfigureParams* params) {
    StandinEncoder* e = as_encoder(encoder);
    if (!e || !params) return status_invalid_ptr;
    if (params->version != reconfigure_params_version ||
        params->re_init_encode_params.version != initialize_params_version)
        return status_invalid_version;
    if (!e->x265) return status_encoder_not_initialized;
    const InitializeParams& init = params->re_init_encode_params;
    const Config* c = init.encode_config;
    if (!c) return status_invalid_ptr;
    if (c->version != config_version || c->rc.version != small_record_version) return status_invalid_version;
    // The picture size cannot change without a reset, which this stand-in does not offer.
    if (init.encode_width != e->width || init.encode_height != e->height || params->reset_encoder ||
        init.frame_rate_num == 0 || init.frame_rate_den == 0)
        return status_invalid_param;
    e->rate.configure(c->rc, init.frame_rate_num / init.frame_rate_den, e->width * e->height);
    return status_success;
}

Status get_input_format_count(void* encoder, Guid codec, std::uint32_t* count) {
    if (!encoder || !count) return status_invalid_ptr;
    if (!(codec == codec_hevc_guid)) return status_invalid_param;
    *count = 1;
    return status_success;
}

Status get_input_formats(void* encoder, Guid codec, std::uint32_t* formats, std::uint32_t array_size,
                         std::uint32_t* count) {
    if (!encoder || !formats || !count) return status_invalid_ptr;
    if (!(codec == codec_hevc_guid)) return status_invalid_param;
    if (array_size < 1) return status_not_enough_buffer;
    formats[0] = buffer_format_yuv444;
    *count = 1;
    return status_success;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) Status NvEncodeAPIGetMaxSupportedVersion(std::uint32_t* version) {
    if (!version) return status_invalid_ptr;
    *version = standin_api_version;
    return status_success;
}

extern "C" __attribute__((visibility("default"))) Status NvEncodeAPICreateInstance(FunctionList* list) {
    if (!list) return status_invalid_ptr;
    if (list->version != function_list_version) return status_invalid_version;
    list->open_encode_session_ex = open_encode_session_ex;
    list->destroy_encoder = destroy_encoder;
    list->get_encode_guid_count = get_encode_guid_count;
    list->get_encode_guids = get_encode_guids;
    list->get_encode_caps = get_encode_caps;
    list->get_encode_preset_config_ex = get_encode_preset_config_ex;
    list->initialize_encoder = initialize_encoder;
    list->create_input_buffer = create_input_buffer;
    list->destroy_input_buffer = destroy_input_buffer;
    list->create_bitstream_buffer = create_bitstream_buffer;
    list->destroy_bitstream_buffer = destroy_bitstream_buffer;
    list->lock_input_buffer = lock_input_buffer;
    list->unlock_input_buffer = unlock_input_buffer;
    list->encode_picture = encode_picture;
    list->lock_bitstream = lock_bitstream;
    list->unlock_bitstream = unlock_bitstream;
    list->reconfigure_encoder = reconfigure_encoder;
    list->get_input_format_count = get_input_format_count;
    list->get_input_formats = get_input_formats;
    return status_success;
}
