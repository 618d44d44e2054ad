// A media transform: one input stream, one output stream, media types, streaming messages,
// codec properties, and input/output calls. Synchronous transforms take input and give output
// on demand; asynchronous ones announce both through their event generator.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "video-encode/media/events.hpp"
#include "video-encode/media/type.hpp"
#include "video-encode/media/sample.hpp"
#include "video-encode/media/status.hpp"

namespace zanur::video_encode::media {

// Codec properties an encoder may take (all as unsigned 32-bit values).
enum class CodecProperty : std::uint8_t {
    low_latency_mode,
    rate_control_mode,  // 0 CBR, 4 low-delay VBR
    mean_bitrate,
    max_bitrate,
    buffer_size,  // VBV buffer in bits
    b_picture_count,
    max_ref_frames,
    gop_size,
    quality_vs_speed,  // 0 fastest .. 100 best
    temporal_layer_count,
    force_keyframe,
};

class CodecApi {
public:
    virtual ~CodecApi() = default;
    virtual Status set_value(CodecProperty property, std::uint32_t value) = 0;
};

enum class Message : std::uint8_t {
    command_flush,
    notify_begin_streaming,
    notify_end_streaming,
    notify_start_of_stream,
    set_d3d_manager,
};

inline constexpr std::uint32_t output_provides_samples = 0x100;
inline constexpr std::uint32_t output_can_provide_samples = 0x200;

struct OutputStreamInfo {
    std::uint32_t flags = 0;
    std::uint32_t size = 0;  // bytes a caller-supplied buffer needs
};

struct OutputDataBuffer {
    std::uint32_t stream_id = 0;
    std::shared_ptr<Sample> sample;  // caller's sample, or the transform's when it provides them
};

class DeviceManager;

class Transform {
public:
    virtual ~Transform() = default;

    // Attributes.
    virtual bool is_async() const = 0;
    virtual Status unlock_async() = 0;
    virtual void set_low_latency(bool on) = 0;
    virtual bool d3d11_aware() const = 0;

    virtual Status stream_count(std::uint32_t& inputs, std::uint32_t& outputs) const = 0;
    // E_NOTIMPL means both ids are 0.
    virtual Status stream_ids(std::uint32_t& input, std::uint32_t& output) const = 0;
    // None when the transform takes no codec properties.
    virtual CodecApi* codec_api() = 0;
    // None for synchronous transforms.
    virtual std::shared_ptr<MediaEventGenerator> event_generator() = 0;

    virtual Status set_output_type(std::uint32_t stream, const MediaType& type) = 0;
    virtual Status set_input_type(std::uint32_t stream, const MediaType& type) = 0;
    virtual Status input_available_type(std::uint32_t stream, std::uint32_t index, MediaType& type) const = 0;
    virtual Status output_available_type(std::uint32_t stream, std::uint32_t index, MediaType& type) const = 0;
    virtual Status input_current_type(std::uint32_t stream, MediaType& type) const = 0;
    virtual Status output_current_type(std::uint32_t stream, MediaType& type) const = 0;
    virtual Status output_stream_info(std::uint32_t stream, OutputStreamInfo& info) const = 0;

    virtual Status process_message(Message message, DeviceManager* manager = nullptr) = 0;
    virtual Status process_input(std::uint32_t stream, const std::shared_ptr<Sample>& sample) = 0;
    virtual Status process_output(OutputDataBuffer& buffer) = 0;
    // Stops the transform for good; later calls fail with MF_E_SHUTDOWN.
    virtual Status shutdown() = 0;
};

}  // namespace zanur::video_encode::media
