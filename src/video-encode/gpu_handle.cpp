#include "video-encode/encoder_types.hpp"
#include "video-encode/media/gpu.hpp"

namespace zanur::video_encode {

namespace {
GpuHandle wrap(media::GpuObject* object, void* as_given, GpuKind kind) {
    GpuHandle handle{as_given, nullptr, kind};
    if (object) handle.owner = object->owner();
    return handle;
}
}  // namespace

GpuHandle wrap_gpu_handle_a(media::Device* device) { return wrap(device, device, GpuKind::device); }
GpuHandle wrap_gpu_handle_b(media::Texture* texture) { return wrap(texture, texture, GpuKind::texture); }

}  // namespace zanur::video_encode
