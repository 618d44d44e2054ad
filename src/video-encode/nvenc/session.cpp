#include "video-encode/nvenc/session.hpp"

#include <cstring>
#include <new>

namespace zanur::video_encode::nvenc {

namespace {

bool table_complete(const FunctionList& f) {
    return f.open_encode_session_ex && f.destroy_encoder && f.get_encode_guid_count && f.get_encode_guids &&
           f.get_encode_caps && f.get_encode_preset_config_ex && f.initialize_encoder && f.create_input_buffer &&
           f.destroy_input_buffer && f.create_bitstream_buffer && f.destroy_bitstream_buffer &&
           f.lock_input_buffer && f.unlock_input_buffer && f.encode_picture && f.lock_bitstream &&
           f.unlock_bitstream && f.reconfigure_encoder && f.get_input_format_count && f.get_input_formats;
}

// Opens a driver encoder on the device; a handle returned beside a failure is destroyed.
Status open_encode_session(const FunctionList& f, void* device, void*& encoder) {
    OpenSessionParams params{};
    params.version = small_record_version;
    params.device_type = device_type_directx;
    params.device = device;
    params.api_version = session_api_version;
    encoder = nullptr;
    const Status status = f.open_encode_session_ex(&params, &encoder);
    if (status != status_success) {
        if (encoder) f.destroy_encoder(encoder);
        encoder = nullptr;
    }
    return status;
}

// The capability's value, 0 when the driver refuses the question.
std::uint32_t query_cap(const FunctionList& f, void* encoder, std::int32_t capability) {
    CapsParams params{};
    params.version = small_record_version;
    params.caps_to_query = capability;
    std::int32_t value = 0;
    if (f.get_encode_caps(encoder, codec_hevc_guid, &params, &value) != status_success) return 0;
    return std::uint32_t(value);
}

void destroy_parts(const FunctionList& f, NvencSession& s) {
    if (!s.encoder) return;
    if (s.input_buffer) f.destroy_input_buffer(s.encoder, s.input_buffer);
    if (s.bitstream_buffer) f.destroy_bitstream_buffer(s.encoder, s.bitstream_buffer);
    f.destroy_encoder(s.encoder);
    s.input_buffer = s.bitstream_buffer = s.encoder = nullptr;
}

}  // namespace

int Api::load(CreateInstanceFn create_instance, MaxSupportedVersionFn max_supported_version) {
    if (!create_instance || !max_supported_version) return result_bad;
    std::uint32_t version = 0;
    if (const Status s = max_supported_version(&version); s != status_success) return status_result(s);
    if (version < api_version_min) return result_old_driver;
    FunctionList list{};
    list.version = function_list_version;
    if (const Status s = create_instance(&list); s != status_success) return status_result(s);
    if (!table_complete(list)) return result_incomplete_table;
    if (!loaded_) {
        list_ = list;
        loaded_ = true;
    }
    return result_ok;
}

std::uint32_t vbv_bits(std::uint32_t bitrate, std::uint32_t fps) {
    return fps == 0 ? 0 : std::uint32_t(std::uint64_t(bitrate) * 2 / fps);
}

Config session_config(const Config& preset, std::uint32_t bitrate, std::uint32_t fps) {
    Config c = preset;
    c.version = config_version;
    c.profile_guid = hevc_profile_frext_guid;
    c.gop_length = infinite_gop;
    c.frame_interval_p = 1;
    c.rc.version = small_record_version;
    c.rc.rate_control_mode = rc_cbr;
    c.rc.average_bitrate = c.rc.max_bitrate = bitrate;
    c.rc.vbv_buffer_size = c.rc.vbv_initial_delay = vbv_bits(bitrate, fps);
    c.rc.enable_lookahead = 0;
    c.rc.enable_temporal_aq = 0;
    c.rc.zero_reorder_delay = 1;
    c.rc.multi_pass = 0;
    HevcConfig& h = c.hevc;
    h.level = 0;
    h.tier = 0;
    h.chroma_format_idc = 3;
    h.pixel_bit_depth_minus8 = 0;
    h.repeat_sps_pps = 1;
    h.output_aud = h.enable_ltr = h.disable_sps_pps = h.enable_intra_refresh = 0;
    h.idr_period = infinite_gop;
    h.vui.video_signal_type_present = 1;
    h.vui.video_format = 5;  // unspecified
    h.vui.video_full_range = 0;
    h.vui.colour_description_present = 1;
    h.vui.colour_primaries = h.vui.transfer_characteristics = h.vui.colour_matrix = 1;  // BT.709
    return c;
}

NvencSession* open_session(const Api& api, void* device, std::int32_t width, std::int32_t height, std::int32_t fps,
                           std::uint32_t bitrate, int& code) {
    code = result_bad;
    if (!api.loaded() || width <= 0 || height <= 0 || fps <= 0) return nullptr;
    auto* s = new (std::nothrow) NvencSession{};
    if (!s) return nullptr;
    const FunctionList& f = api.functions();
    s->api = &api;
    s->width = width;
    s->height = height;

    const auto fail = [&](Status status) {
        code = status_result(status);
        destroy_parts(f, *s);
        delete s;
        return nullptr;
    };
    if (const Status st = open_encode_session(f, device, s->encoder); st != status_success) return fail(st);

    PresetConfig preset{};
    preset.version = preset_config_version;
    preset.config.version = config_version;
    if (const Status st = f.get_encode_preset_config_ex(s->encoder, codec_hevc_guid, preset_p3_guid,
                                                        tuning_ultra_low_latency, &preset);
        st != status_success)
        return fail(st);
    s->config = session_config(preset.config, bitrate, std::uint32_t(fps));

    InitializeParams& init = s->init;
    init.version = initialize_params_version;
    init.encode_guid = codec_hevc_guid;
    init.preset_guid = preset_p3_guid;
    init.encode_width = init.dar_width = init.max_encode_width = std::uint32_t(width);
    init.encode_height = init.dar_height = init.max_encode_height = std::uint32_t(height);
    init.frame_rate_num = std::uint32_t(fps);
    init.frame_rate_den = 1;
    init.enable_encode_async = 0;
    init.enable_ptd = 1;
    init.encode_config = &s->config;
    init.tuning_info = tuning_ultra_low_latency;
    init.buffer_format = buffer_format_yuv444;
    if (const Status st = f.initialize_encoder(s->encoder, &init); st != status_success) return fail(st);

    CreateInputBuffer input{};
    input.version = small_record_version;
    input.width = std::uint32_t(width);
    input.height = std::uint32_t(height);
    input.memory_heap = 0;
    input.buffer_format = buffer_format_yuv444;
    if (const Status st = f.create_input_buffer(s->encoder, &input); st != status_success) return fail(st);
    s->input_buffer = input.input_buffer;

    CreateBitstreamBuffer bitstream{};
    bitstream.version = small_record_version;
    if (const Status st = f.create_bitstream_buffer(s->encoder, &bitstream); st != status_success) return fail(st);
    s->bitstream_buffer = bitstream.bitstream_buffer;

    code = result_ok;
    return s;
}

void copy_rows(std::uint8_t* destination, std::size_t destination_pitch, const std::uint8_t* source,
               std::size_t source_stride, std::size_t row_bytes, std::size_t rows) {
    for (std::size_t r = 0; r < rows; ++r)
        std::memcpy(destination + r * destination_pitch, source + r * source_stride, row_bytes);
}

int encode_picture(NvencSession* session, const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr,
                   std::uint64_t stride, std::uint64_t timestamp, int force_idr, const std::uint8_t** data,
                   std::uint64_t* size, int* keyframe) {
    *data = nullptr;
    *size = 0;
    *keyframe = 0;
    if (!session || !session->encoder || stride < std::uint64_t(session->width)) return result_bad;
    const FunctionList& f = session->api->functions();
    NvencSession& s = *session;
    const std::size_t width = std::size_t(s.width), height = std::size_t(s.height);

    LockInputBuffer lock{};
    lock.version = small_record_version;
    lock.input_buffer = s.input_buffer;
    if (const Status st = f.lock_input_buffer(s.encoder, &lock); st != status_success) return status_result(st);
    if (!lock.buffer_data || lock.pitch < width) {
        f.unlock_input_buffer(s.encoder, s.input_buffer);
        return result_bad;
    }
    auto* base = static_cast<std::uint8_t*>(lock.buffer_data);
    const std::uint8_t* planes[3] = {y, cb, cr};
    for (std::size_t k = 0; k < 3; ++k)
        copy_rows(base + k * lock.pitch * height, lock.pitch, planes[k], std::size_t(stride), width, height);
    if (const Status st = f.unlock_input_buffer(s.encoder, s.input_buffer); st != status_success)
        return status_result(st);

    PicParams pic{};
    pic.version = pic_params_version;
    pic.input_width = std::uint32_t(width);
    pic.input_height = std::uint32_t(height);
    pic.input_pitch = lock.pitch;
    pic.encode_pic_flags = force_idr ? (pic_flag_force_idr | pic_flag_output_spspps) : 0;
    pic.frame_idx = s.frame_counter++;
    pic.input_timestamp = timestamp;
    pic.input_buffer = s.input_buffer;
    pic.output_bitstream = s.bitstream_buffer;
    pic.buffer_format = buffer_format_yuv444;
    pic.picture_struct = pic_struct_frame;
    if (const Status st = f.encode_picture(s.encoder, &pic); st != status_success)
        return st == status_need_more_input ? result_ok : status_result(st);

    LockBitstream out{};
    out.version = small_record_version;
    out.output_bitstream = s.bitstream_buffer;
    if (const Status st = f.lock_bitstream(s.encoder, &out); st != status_success) return status_result(st);
    if (out.bitstream_size_in_bytes > s.output.size()) {
        try {
            s.output.resize(out.bitstream_size_in_bytes);
        } catch (const std::bad_alloc&) {
            f.unlock_bitstream(s.encoder, s.bitstream_buffer);
            return result_bad;
        }
    }
    if (out.bitstream_size_in_bytes && out.bitstream_buffer)
        std::memcpy(s.output.data(), out.bitstream_buffer, out.bitstream_size_in_bytes);
    *size = out.bitstream_buffer ? out.bitstream_size_in_bytes : 0;
    *keyframe = out.picture_type == pic_type_idr ? 1 : 0;
    if (const Status st = f.unlock_bitstream(s.encoder, s.bitstream_buffer); st != status_success) {
        *size = 0;
        *keyframe = 0;
        return status_result(st);
    }
    *data = s.output.data();
    return *size > 0 ? result_picture : result_ok;
}

int reconfigure(NvencSession* session, std::uint32_t bitrate, std::int32_t fps) {
    if (!session || !session->encoder || bitrate < 1 || fps < 1) return result_bad;
    NvencSession& s = *session;
    const Config saved = s.config;
    const std::uint32_t saved_fps = s.init.frame_rate_num;
    s.config.rc.average_bitrate = s.config.rc.max_bitrate = bitrate;
    s.init.frame_rate_num = std::uint32_t(fps);
    s.config.rc.vbv_buffer_size = s.config.rc.vbv_initial_delay = vbv_bits(bitrate, std::uint32_t(fps));
    ReconfigureParams params{};
    params.version = reconfigure_params_version;
    params.re_init_encode_params = s.init;
    params.reset_encoder = 0;
    params.force_idr = 0;
    if (const Status st = s.api->functions().reconfigure_encoder(s.encoder, &params); st != status_success) {
        s.config = saved;
        s.init.frame_rate_num = saved_fps;
        return status_result(st);
    }
    return result_ok;
}

void close_session(NvencSession* session) {
    if (!session) return;
    destroy_parts(session->api->functions(), *session);
    delete session;
}

int probe_caps(const Api& api, void* device, NvencCaps& caps) {
    caps = NvencCaps{};
    if (!api.loaded()) return result_bad;
    const FunctionList& f = api.functions();
    void* encoder = nullptr;
    if (const Status st = open_encode_session(f, device, encoder); st != status_success) return status_result(st);

    std::uint32_t count = 0;
    if (f.get_encode_guid_count(encoder, &count) == status_success && count >= 1 && count <= 63) {
        std::vector<Guid> guids(count);
        std::uint32_t returned = 0;
        if (f.get_encode_guids(encoder, guids.data(), count, &returned) == status_success)
            for (std::uint32_t i = 0; i < returned && i < count; ++i)
                if (guids[i] == codec_hevc_guid) caps.hevc = 1;
    }
    if (caps.hevc) {
        caps.yuv444_encode = query_cap(f, encoder, caps_yuv444_encode);
        caps.width_max = query_cap(f, encoder, caps_width_max);
        caps.height_max = query_cap(f, encoder, caps_height_max);
        caps.dyn_bitrate_change = query_cap(f, encoder, caps_dyn_bitrate_change);
        std::uint32_t formats = 0;
        if (f.get_input_format_count(encoder, codec_hevc_guid, &formats) == status_success && formats >= 1 &&
            formats <= 255) {
            std::vector<std::uint32_t> list(formats);
            std::uint32_t returned = 0;
            if (f.get_input_formats(encoder, codec_hevc_guid, list.data(), formats, &returned) == status_success)
                for (std::uint32_t i = 0; i < returned && i < formats; ++i)
                    if (list[i] == buffer_format_yuv444) caps.yuv444_input = 1;
        }
    }
    f.destroy_encoder(encoder);
    return result_ok;
}

}  // namespace zanur::video_encode::nvenc
