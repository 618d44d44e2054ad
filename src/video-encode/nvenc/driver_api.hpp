// The shape of the hardware HEVC encoder's driver interface as this host uses it: status codes,
// GUIDs, the parameter records of interface version 11.1 and the function list the driver
// fills. Both the session helpers and the stand-in driver library are written against it.
// Only what the host uses is here; every record starts with its version value, which the
// driver checks.
#pragma once

#include <cstdint>

namespace zanur::video_encode::nvenc {

using Status = std::int32_t;
inline constexpr Status status_success = 0;
inline constexpr Status status_no_encode_device = 1;
inline constexpr Status status_invalid_ptr = 6;
inline constexpr Status status_invalid_param = 8;
inline constexpr Status status_invalid_call = 9;
inline constexpr Status status_out_of_memory = 10;
inline constexpr Status status_encoder_not_initialized = 11;
inline constexpr Status status_unsupported_param = 12;
inline constexpr Status status_lock_busy = 13;
inline constexpr Status status_not_enough_buffer = 14;
inline constexpr Status status_invalid_version = 15;
inline constexpr Status status_need_more_input = 17;
inline constexpr Status status_generic = 20;

struct Guid {
    std::uint32_t data1;
    std::uint16_t data2, data3;
    std::uint8_t data4[8];
};
inline bool operator==(const Guid& a, const Guid& b) {
    if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.data4[i] != b.data4[i]) return false;
    return true;
}

inline constexpr Guid codec_hevc_guid{0x790CDC88, 0x4522, 0x4D7B, {0x94, 0x25, 0xBD, 0xA9, 0x97, 0x5F, 0x76, 0x03}};
inline constexpr Guid preset_p3_guid{0x36850110, 0x3A07, 0x441F, {0x94, 0xD5, 0x36, 0x70, 0x63, 0x1F, 0x91, 0xF6}};
inline constexpr Guid hevc_profile_frext_guid{0x51EC32B5, 0x1B4C, 0x453C, {0x9C, 0xBD, 0xB6, 0x16, 0xBD, 0x62, 0x13, 0x41}};

// Interface version 11.1 as major × 16 + minor, and the record version values.
inline constexpr std::uint32_t api_version_min = 0xB1;
inline constexpr std::uint32_t function_list_version = 0x7102000B;
inline constexpr std::uint32_t small_record_version = 0x7101000B;  // open session, caps, rc, buffers, locks
inline constexpr std::uint32_t preset_config_version = 0xF104000B;
inline constexpr std::uint32_t pic_params_version = 0xF104000B;
inline constexpr std::uint32_t config_version = 0xF107000B;
inline constexpr std::uint32_t initialize_params_version = 0xF105000B;
inline constexpr std::uint32_t reconfigure_params_version = 0xF101000B;
inline constexpr std::uint32_t session_api_version = 0x0100000B;

inline constexpr std::uint32_t device_type_directx = 0;
inline constexpr std::uint32_t buffer_format_yuv444 = 0x1000;
inline constexpr std::uint32_t tuning_ultra_low_latency = 3;
inline constexpr std::uint32_t rc_constqp = 0;
inline constexpr std::uint32_t rc_vbr = 1;
inline constexpr std::uint32_t rc_cbr = 2;
inline constexpr std::uint32_t infinite_gop = 0xFFFFFFFF;
inline constexpr std::uint32_t pic_flag_force_intra = 0x1;
inline constexpr std::uint32_t pic_flag_force_idr = 0x2;
inline constexpr std::uint32_t pic_flag_output_spspps = 0x4;
inline constexpr std::uint32_t pic_struct_frame = 1;
inline constexpr std::uint32_t pic_type_p = 0;
inline constexpr std::uint32_t pic_type_b = 1;
inline constexpr std::uint32_t pic_type_i = 2;
inline constexpr std::uint32_t pic_type_idr = 3;

// Capabilities asked of the driver.
inline constexpr std::int32_t caps_width_max = 16;
inline constexpr std::int32_t caps_height_max = 17;
inline constexpr std::int32_t caps_dyn_bitrate_change = 20;
inline constexpr std::int32_t caps_yuv444_encode = 33;

struct OpenSessionParams {
    std::uint32_t version;
    std::uint32_t device_type;
    void* device;
    std::uint32_t api_version;
};

struct CapsParams {
    std::uint32_t version;
    std::int32_t caps_to_query;
};

struct RcParams {
    std::uint32_t version;
    std::uint32_t rate_control_mode;
    std::uint32_t average_bitrate;
    std::uint32_t max_bitrate;
    std::uint32_t vbv_buffer_size;
    std::uint32_t vbv_initial_delay;
    std::uint32_t enable_lookahead;
    std::uint32_t enable_temporal_aq;
    std::uint32_t zero_reorder_delay;
    std::uint32_t multi_pass;
    std::uint32_t const_qp;  // the quantiser of constant-QP mode
};

struct HevcVui {
    std::uint32_t video_signal_type_present;
    std::uint32_t video_format;
    std::uint32_t video_full_range;
    std::uint32_t colour_description_present;
    std::uint32_t colour_primaries;
    std::uint32_t transfer_characteristics;
    std::uint32_t colour_matrix;
};

struct HevcConfig {
    std::uint32_t level;
    std::uint32_t tier;
    std::uint32_t chroma_format_idc;
    std::uint32_t pixel_bit_depth_minus8;
    std::uint32_t repeat_sps_pps;
    std::uint32_t output_aud;
    std::uint32_t enable_ltr;
    std::uint32_t disable_sps_pps;
    std::uint32_t enable_intra_refresh;
    std::uint32_t idr_period;
    HevcVui vui;
};

struct Config {
    std::uint32_t version;
    Guid profile_guid;
    std::uint32_t gop_length;
    std::int32_t frame_interval_p;
    RcParams rc;
    HevcConfig hevc;
};

struct PresetConfig {
    std::uint32_t version;
    Config config;
};

struct InitializeParams {
    std::uint32_t version;
    Guid encode_guid;
    Guid preset_guid;
    std::uint32_t encode_width, encode_height;
    std::uint32_t dar_width, dar_height;
    std::uint32_t frame_rate_num, frame_rate_den;
    std::uint32_t enable_encode_async;
    std::uint32_t enable_ptd;
    std::uint32_t max_encode_width, max_encode_height;
    Config* encode_config;
    std::uint32_t tuning_info;
    std::uint32_t buffer_format;
};

struct ReconfigureParams {
    std::uint32_t version;
    InitializeParams re_init_encode_params;
    std::uint32_t reset_encoder;
    std::uint32_t force_idr;
};

struct CreateInputBuffer {
    std::uint32_t version;
    std::uint32_t width, height;
    std::uint32_t memory_heap;
    std::uint32_t buffer_format;
    void* input_buffer;  // out
};

struct CreateBitstreamBuffer {
    std::uint32_t version;
    std::uint32_t size;
    std::uint32_t memory_heap;
    void* bitstream_buffer;  // out
};

struct LockInputBuffer {
    std::uint32_t version;
    void* input_buffer;
    void* buffer_data;  // out
    std::uint32_t pitch;  // out
};

struct PicParams {
    std::uint32_t version;
    std::uint32_t input_width, input_height;
    std::uint32_t input_pitch;
    std::uint32_t encode_pic_flags;
    std::uint32_t frame_idx;
    std::uint64_t input_timestamp;
    void* input_buffer;
    void* output_bitstream;
    std::uint32_t buffer_format;
    std::uint32_t picture_struct;
};

struct LockBitstream {
    std::uint32_t version;
    void* output_bitstream;
    std::uint32_t bitstream_size_in_bytes;  // out
    void* bitstream_buffer;                 // out
    std::uint32_t picture_type;             // out
    std::uint64_t output_timestamp;         // out
};

// The driver's function list: the first field is the version, every entry may be missing.
struct FunctionList {
    std::uint32_t version;
    Status (*open_encode_session_ex)(OpenSessionParams*, void** encoder);
    Status (*destroy_encoder)(void* encoder);
    Status (*get_encode_guid_count)(void* encoder, std::uint32_t* count);
    Status (*get_encode_guids)(void* encoder, Guid* guids, std::uint32_t array_size, std::uint32_t* count);
    Status (*get_encode_caps)(void* encoder, Guid codec, CapsParams* caps, std::int32_t* value);
    Status (*get_encode_preset_config_ex)(void* encoder, Guid codec, Guid preset, std::uint32_t tuning,
                                          PresetConfig* preset_config);
    Status (*initialize_encoder)(void* encoder, InitializeParams* params);
    Status (*create_input_buffer)(void* encoder, CreateInputBuffer* params);
    Status (*destroy_input_buffer)(void* encoder, void* input_buffer);
    Status (*create_bitstream_buffer)(void* encoder, CreateBitstreamBuffer* params);
    Status (*destroy_bitstream_buffer)(void* encoder, void* bitstream_buffer);
    Status (*lock_input_buffer)(void* encoder, LockInputBuffer* params);
    Status (*unlock_input_buffer)(void* encoder, void* input_buffer);
    Status (*encode_picture)(void* encoder, PicParams* params);
    Status (*lock_bitstream)(void* encoder, LockBitstream* params);
    Status (*unlock_bitstream)(void* encoder, void* bitstream_buffer);
    Status (*reconfigure_encoder)(void* encoder, ReconfigureParams* params);
    Status (*get_input_format_count)(void* encoder, Guid codec, std::uint32_t* count);
    Status (*get_input_formats)(void* encoder, Guid codec, std::uint32_t* formats, std::uint32_t array_size,
                                std::uint32_t* count);
};

// The driver library's two exported entry points and their names.
using CreateInstanceFn = Status (*)(FunctionList*);
using MaxSupportedVersionFn = Status (*)(std::uint32_t*);
inline constexpr const char* create_instance_symbol = "NvEncodeAPICreateInstance";
inline constexpr const char* max_version_symbol = "NvEncodeAPIGetMaxSupportedVersion";

}  // namespace zanur::video_encode::nvenc
