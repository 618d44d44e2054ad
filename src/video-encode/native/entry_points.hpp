// The native H.264 component's flat entry points: only integers, raw pointers and an opaque
// handle cross them. The caller owns a handle until destroy_encoder.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zanur::video_encode::media {
class Device;
class Texture;
}  // namespace zanur::video_encode::media

namespace zanur::video_encode::native {

struct MfEncoderContext;

// 1 when a hardware-class H.264 encoder for NV12 input exists, else 0.
int probe();

MfEncoderContext* create_encoder(std::int32_t width, std::int32_t height, std::int32_t fps, std::int32_t bitrate,
                                 int use_gpu, media::Device* device, std::int32_t temporal_layers);

// Submits a frame (tightly packed BGRA of the encoder's size, RGBA when rgba_order is 1) or a
// texture, waiting at most
// timeout_ms for the encoder to take it and for a unit. Returns 1 when a unit is returned
// (data valid until the next call that returns 1 or until destroy), 0 for none, -1 when the
// output side failed, -2 when the submission failed.
int encode(MfEncoderContext* handle, const std::uint8_t* pixels, int rgba_order, media::Texture* texture,
           std::uint64_t timestamp_us,
           int keyframe, int timeout_ms, int* accepted, const std::uint8_t** data, std::size_t* size, int* unit_keyframe,
           std::int64_t* unit_timestamp_us);

// Collects finished units without waiting; 1, 0 or -1 as for encode.
int poll_output(MfEncoderContext* handle, const std::uint8_t** data, std::size_t* size, int* keyframe,
                std::int64_t* timestamp_us);

int set_bitrate(MfEncoderContext* handle, std::int32_t bitrate);
int accepts_textures(MfEncoderContext* handle);
int is_hardware(MfEncoderContext* handle);
void destroy_encoder(MfEncoderContext* handle);

}  // namespace zanur::video_encode::native
