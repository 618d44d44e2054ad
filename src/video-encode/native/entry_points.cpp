#include "video-encode/native/entry_points.hpp"

#include <deque>
#include <memory>
#include <new>

#include "common/log.hpp"
#include "video-encode/native/h264_encoder.hpp"
#include "video-encode/native/log.hpp"

namespace zanur::video_encode::native {

using namespace media;

struct MfEncoderContext {
    std::shared_ptr<Waker> waker;
    std::unique_ptr<H264Encoder> encoder;
    std::deque<AccessUnitRecord> queue;
    AccessUnitRecord current;

    bool collect_outputs() {
        std::vector<AccessUnitRecord> units;
        if (failed(encoder->drain_output(units))) return false;
        for (auto& unit : units) queue.push_back(std::move(unit));
        return true;
    }

    int take_output(const std::uint8_t** data, std::size_t* size, int* keyframe, std::int64_t* timestamp_us) {
        if (queue.empty()) return 0;
        current = std::move(queue.front());
        queue.pop_front();
        *data = current.bytes.data();
        *size = current.bytes.size();
        *keyframe = current.keyframe ? 1 : 0;
        *timestamp_us = current.timestamp_us;
        return 1;
    }
};

namespace {

// Encoder and decoder presence as bit 0 and bit 8.
std::uint16_t probe_media_foundation() {
    const bool french = log::language() == log::Language::French;
    if (const Status s = startup(); failed(s)) {
        if (french) native_log("probe", 2, "MFStartup en échec (0x%08lX)", static_cast<unsigned long>(std::uint32_t(s)));
        else native_log("probe", 2, "MFStartup failed (0x%08lX)", static_cast<unsigned long>(std::uint32_t(s)));
        return 0;
    }
    const auto count = [french](Category category, std::uint32_t flags, Subtype in, Subtype out, unsigned long shown) {
        std::vector<std::unique_ptr<Activate>> found;
        if (const Status s = enum_transforms(category, flags, in, out, std::nullopt, found); failed(s)) {
            if (french)
                native_log("probe-enum", s, "MFTEnumEx(flags 0x%lX) en échec (0x%08lX)", shown,
                           static_cast<unsigned long>(std::uint32_t(s)));
            else
                native_log("probe-enum", s, "MFTEnumEx(flags 0x%lX) failed (0x%08lX)", shown,
                           static_cast<unsigned long>(std::uint32_t(s)));
            return std::size_t(0);
        }
        return found.size();
    };
    const std::size_t encoders =
        count(Category::video_encoder, enum_hardware | enum_sort_and_filter, Subtype::nv12, Subtype::h264, 4);
    const std::size_t decoders = count(Category::video_decoder, enum_sync | enum_async | enum_hardware | enum_sort_and_filter,
                                       Subtype::h264, Subtype::nv12, 7);
    shutdown();
    if ((encoders == 0 || decoders == 0) && french)
        native_log("probe", 4, "sondage terminé : encodage %s, décodage %s", encoders ? "oui" : "non",
                   decoders ? "oui" : "non");
    else if (encoders == 0 || decoders == 0)
        native_log("probe", 4, "probe done: encoding %s, decoding %s", encoders ? "yes" : "no", decoders ? "yes" : "no");
    return std::uint16_t((encoders > 0 ? 1 : 0) | (decoders > 0 ? 0x100 : 0));
}

}  // namespace

int probe() { return (probe_media_foundation() & 1) ? 1 : 0; }

MfEncoderContext* create_encoder(std::int32_t width, std::int32_t height, std::int32_t fps, std::int32_t bitrate,
                                 int use_gpu, Device* device, std::int32_t temporal_layers) {
    auto context = std::unique_ptr<MfEncoderContext>(new (std::nothrow) MfEncoderContext);
    if (!context) return nullptr;
    context->waker = std::make_shared<Waker>();
    const EncoderSetup setup{width, height, fps, bitrate, use_gpu != 0, device, temporal_layers};
    context->encoder = H264Encoder::create(setup, context->waker);
    if (!context->encoder) return nullptr;
    return context.release();
}

int encode(MfEncoderContext* h, const std::uint8_t* pixels, int rgba_order, Texture* texture, std::uint64_t timestamp_us,
           int keyframe, int timeout_ms, int* accepted, const std::uint8_t** data, std::size_t* size, int* unit_keyframe,
           std::int64_t* unit_timestamp_us) {
    *accepted = 0;
    const std::int64_t deadline = now_ns() + std::int64_t(timeout_ms) * 1'000'000;
    const auto slice = [&] { return std::min(now_ns() + 2'000'000, deadline); };
    while (!h->encoder->can_accept_input()) {
        if (now_ns() >= deadline) break;
        if (!h->collect_outputs()) return -1;
        h->waker->wait_until(slice());
    }
    if (h->encoder->can_accept_input()) {
        const Status s = texture ? h->encoder->encode_texture(texture, timestamp_us, keyframe != 0)
                                 : h->encoder->encode_frame(pixels, rgba_order != 0, timestamp_us, keyframe != 0);
        if (!failed(s)) {
            *accepted = 1;
        } else if (s != mf_e_notaccepting) {
            return -2;
        }
    }
    if (!h->collect_outputs()) return -1;
    while (*accepted == 1 && h->queue.empty() && now_ns() < deadline) {
        h->waker->wait_until(slice());
        if (!h->collect_outputs()) return -1;
    }
    return h->take_output(data, size, unit_keyframe, unit_timestamp_us);
}

int poll_output(MfEncoderContext* h, const std::uint8_t** data, std::size_t* size, int* keyframe,
                std::int64_t* timestamp_us) {
    if (!h->collect_outputs()) return -1;
    return h->take_output(data, size, keyframe, timestamp_us);
}

int set_bitrate(MfEncoderContext* h, std::int32_t bitrate) { return h->encoder->set_bitrate(bitrate) ? 0 : -1; }

int accepts_textures(MfEncoderContext* h) { return h->encoder->has_texture_input() ? 1 : 0; }

int is_hardware(MfEncoderContext* h) { return h->encoder->is_hardware() ? 1 : 0; }

void destroy_encoder(MfEncoderContext* h) { delete h; }

}  // namespace zanur::video_encode::native
