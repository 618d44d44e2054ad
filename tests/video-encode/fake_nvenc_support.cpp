#include "video-encode/fake_nvenc_support.hpp"

#include <algorithm>

namespace zanur::video_encode::testing {

namespace {

using namespace nvenc;

FakeNvencDriver* current_fake = nullptr;

FakeNvencDriver& fake() { return *current_fake; }

int encoder_token, input_token, bitstream_token;

Status open_session(OpenSessionParams*, void** encoder) {
    fake().calls.push_back("open");
    *encoder = fake().open_status == 0 || fake().handle_beside_open_failure ? &encoder_token : nullptr;
    return fake().open_status;
}
Status destroy_encoder(void*) {
    fake().calls.push_back("destroy_encoder");
    return 0;
}
Status guid_count(void*, std::uint32_t* count) {
    *count = std::uint32_t(fake().guids.size());
    return 0;
}
Status guids(void*, Guid* out, std::uint32_t size, std::uint32_t* count) {
    *count = std::min<std::uint32_t>(size, std::uint32_t(fake().guids.size()));
    std::copy_n(fake().guids.begin(), *count, out);
    return 0;
}
Status caps(void*, Guid, CapsParams* params, std::int32_t* value) {
    switch (params->caps_to_query) {
        case caps_yuv444_encode: *value = fake().yuv444; return 0;
        case caps_width_max: *value = fake().width_max; return 0;
        case caps_height_max: *value = fake().height_max; return 0;
        default: return status_unsupported_param;
    }
}
Status preset(void*, Guid, Guid, std::uint32_t, PresetConfig* preset) {
    fake().calls.push_back("preset");
    preset->config.gop_length = 250;
    preset->config.hevc.chroma_format_idc = 1;
    preset->config.hevc.level = 123;
    preset->config.rc.const_qp = 30;  // kept: the session changes only what it needs
    return fake().preset_status;
}
Status initialize(void*, InitializeParams* params) {
    fake().calls.push_back("initialize");
    fake().init = *params;
    fake().config = *params->encode_config;
    fake().width = params->encode_width;
    fake().height = params->encode_height;
    return fake().init_status;
}
Status create_input(void*, CreateInputBuffer* params) {
    fake().calls.push_back("create_input");
    params->input_buffer = &input_token;
    fake().input.assign(std::size_t(fake().pitch()) * fake().height * 3, 0);
    return fake().input_status;
}
Status destroy_input(void*, void*) {
    fake().calls.push_back("destroy_input");
    return 0;
}
Status create_bitstream(void*, CreateBitstreamBuffer* params) {
    fake().calls.push_back("create_bitstream");
    params->bitstream_buffer = &bitstream_token;
    return fake().bitstream_status;
}
Status destroy_bitstream(void*, void*) {
    fake().calls.push_back("destroy_bitstream");
    return 0;
}
Status lock_input(void*, LockInputBuffer* params) {
    fake().calls.push_back("lock_input");
    params->buffer_data = fake().input.data();
    params->pitch = fake().pitch();
    return 0;
}
Status unlock_input(void*, void*) {
    fake().calls.push_back("unlock_input");
    return 0;
}
Status encode(void*, PicParams* params) {
    fake().calls.push_back("encode");
    fake().pic = *params;
    return fake().encode_status;
}
Status lock_bitstream(void*, LockBitstream* params) {
    fake().calls.push_back("lock_bitstream");
    params->bitstream_buffer = fake().output.data();
    params->bitstream_size_in_bytes = std::uint32_t(fake().output.size());
    params->picture_type = fake().output_picture_type;
    return 0;
}
Status unlock_bitstream(void*, void*) {
    fake().calls.push_back("unlock_bitstream");
    return 0;
}
Status reconfigure(void*, ReconfigureParams* params) {
    fake().calls.push_back("reconfigure");
    fake().reconfigure = *params;
    fake().reconfigured = *params->re_init_encode_params.encode_config;
    return fake().reconfigure_status;
}
Status format_count(void*, Guid, std::uint32_t* count) {
    *count = std::uint32_t(fake().input_formats.size());
    return 0;
}
Status formats(void*, Guid, std::uint32_t* out, std::uint32_t size, std::uint32_t* count) {
    *count = std::min<std::uint32_t>(size, std::uint32_t(fake().input_formats.size()));
    std::copy_n(fake().input_formats.begin(), *count, out);
    return 0;
}

}  // namespace

FakeNvencDriver::FakeNvencDriver() { current_fake = this; }
FakeNvencDriver::~FakeNvencDriver() { current_fake = nullptr; }

int FakeNvencDriver::count(const std::string& call) const { return int(std::count(calls.begin(), calls.end(), call)); }

Status fake_max_version(std::uint32_t* version) {
    *version = fake().max_version;
    return fake().max_version_status;
}

Status fake_create_instance(FunctionList* list) {
    if (fake().create_status) return fake().create_status;
    *list = FunctionList{list->version,  open_session,   destroy_encoder,  guid_count,      guids,
                         caps,           preset,         initialize,       create_input,    destroy_input,
                         create_bitstream, destroy_bitstream, lock_input,  unlock_input,    encode,
                         lock_bitstream, unlock_bitstream, reconfigure,    format_count,    formats};
    if (fake().omit_reconfigure) list->reconfigure_encoder = nullptr;
    return 0;
}

}  // namespace zanur::video_encode::testing
