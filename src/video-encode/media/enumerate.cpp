#include "video-encode/media/enumerate.hpp"

#include "video-encode/media/h264_transform.hpp"

namespace zanur::video_encode::media {

namespace {

// The hardware-class encoder: asynchronous, like the encoders of graphics adapters.
class AsyncEncoderActivate final : public Activate {
public:
    Status activate_object(std::unique_ptr<Transform>& transform) override {
        transform = create_async_h264_encoder();
        return transform ? s_ok : e_fail;
    }
    void shutdown_object() override {}
};

}  // namespace

Status startup() { return s_ok; }
void shutdown() {}

Status enum_transforms(Category category, std::uint32_t flags, Subtype input, Subtype output,
                       std::optional<std::uint64_t>, std::vector<std::unique_ptr<Activate>>& found) {
    found.clear();
    // One hardware-class H.264 encoder for NV12, usable on any adapter; no decoders.
    if (category == Category::video_encoder && (flags & enum_hardware) && input == Subtype::nv12 &&
        output == Subtype::h264)
        found.push_back(std::make_unique<AsyncEncoderActivate>());
    return s_ok;
}

std::unique_ptr<Transform> create_software_h264_encoder() {
    return std::make_unique<SyncH264Transform>(make_x264_backend());
}

std::unique_ptr<Transform> create_async_h264_encoder() {
    return std::make_unique<AsyncH264Transform>(make_openh264_backend());
}

}  // namespace zanur::video_encode::media
