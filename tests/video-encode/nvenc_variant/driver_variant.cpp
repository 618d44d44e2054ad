// Driver libraries the host must refuse, built as loadable libraries: one that reports
// interface 11.0, one whose function list lacks the reconfiguration entry, and one without
// the driver's entry points.
#include "video-encode/nvenc/driver_api.hpp"

using namespace zanur::video_encode::nvenc;

#if defined(VARIANT_NO_ENTRY_POINTS)

extern "C" __attribute__((visibility("default"))) int SomethingElse() { return 0; }

#else

namespace {
// Refuses every call, whatever its arguments.
template <class... Args>
Status refuse(Args...) {
    return status_generic;
}
}  // namespace

extern "C" __attribute__((visibility("default"))) Status NvEncodeAPIGetMaxSupportedVersion(std::uint32_t* version) {
#if defined(VARIANT_OLD_API)
    *version = 0xB0;
#else
    *version = 0xB1;
#endif
    return status_success;
}

extern "C" __attribute__((visibility("default"))) Status NvEncodeAPICreateInstance(FunctionList* list) {
    FunctionList f{};
    f.version = list->version;
    f.open_encode_session_ex = refuse;
    f.destroy_encoder = refuse;
    f.get_encode_guid_count = refuse;
    f.get_encode_guids = refuse;
    f.get_encode_caps = refuse;
    f.get_encode_preset_config_ex = refuse;
    f.initialize_encoder = refuse;
    f.create_input_buffer = refuse;
    f.destroy_input_buffer = refuse;
    f.create_bitstream_buffer = refuse;
    f.destroy_bitstream_buffer = refuse;
    f.lock_input_buffer = refuse;
    f.unlock_input_buffer = refuse;
    f.encode_picture = refuse;
    f.lock_bitstream = refuse;
    f.unlock_bitstream = refuse;
    f.get_input_format_count = refuse;
    f.get_input_formats = refuse;
    // reconfigure_encoder is left out
    *list = f;
    return status_success;
}

#endif
