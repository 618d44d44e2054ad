// The native component's entry points as a table, so the encoder wrapper can be driven by
// the real component or, in tests, by a scripted one.
#pragma once

#include "video-encode/native/entry_points.hpp"

namespace zanur::video_encode::mf_h264 {

struct NativeApi {
    decltype(&native::create_encoder) create_encoder;
    decltype(&native::encode) encode;
    decltype(&native::poll_output) poll_output;
    decltype(&native::set_bitrate) set_bitrate;
    decltype(&native::accepts_textures) accepts_textures;
    decltype(&native::is_hardware) is_hardware;
    decltype(&native::destroy_encoder) destroy_encoder;
};

// The real component.
const NativeApi& component_api();

}  // namespace zanur::video_encode::mf_h264
