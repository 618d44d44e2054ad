// The H.264 encoder transforms over an encoding library: the negotiation of media types and
// codec properties they share, and the synchronous and asynchronous ways of feeding them.
#pragma once

#include <deque>
#include <mutex>
#include <optional>

#include "video-encode/media/h264_backend.hpp"
#include "video-encode/media/transform.hpp"

namespace zanur::video_encode::media {

class H264TransformBase : public Transform, public CodecApi {
public:
    explicit H264TransformBase(std::unique_ptr<H264Backend> backend) : backend_(std::move(backend)) {}

    bool d3d11_aware() const override { return false; }
    void set_low_latency(bool) override {}
    Status stream_count(std::uint32_t& inputs, std::uint32_t& outputs) const override;
    Status stream_ids(std::uint32_t&, std::uint32_t&) const override { return e_notimpl; }
    CodecApi* codec_api() override { return this; }
    Status set_value(CodecProperty property, std::uint32_t value) override;

    Status set_output_type(std::uint32_t stream, const MediaType& type) override;
    Status set_input_type(std::uint32_t stream, const MediaType& type) override;
    Status input_available_type(std::uint32_t stream, std::uint32_t index, MediaType& type) const override;
    Status output_available_type(std::uint32_t stream, std::uint32_t index, MediaType& type) const override;
    Status input_current_type(std::uint32_t stream, MediaType& type) const override;
    Status output_current_type(std::uint32_t stream, MediaType& type) const override;

protected:
    // Opens the library with the negotiated types and properties, once.
    Status open_backend();
    // Encodes one NV12 sample; the library's work happens under the backend lock.
    Status encode_sample(const Sample& sample, bool force_idr, std::optional<Sample>& output);
    bool take_force_keyframe();
    bool is_shut() const;
    void mark_shut();

    mutable std::mutex settings_lock_;  // guards everything below but the backend
    std::optional<MediaType> output_type_, input_type_;
    H264Settings settings_;
    bool force_keyframe_ = false;
    bool opened_ = false;
    bool shut_ = false;
    bool bitrate_changed_ = false;

    std::mutex backend_lock_;
    std::unique_ptr<H264Backend> backend_;
};

// Synchronous: one input is encoded at once and its output must be taken before the next
// input is accepted. Output goes into the caller's sample.
class SyncH264Transform final : public H264TransformBase {
public:
    using H264TransformBase::H264TransformBase;
    bool is_async() const override { return false; }
    Status unlock_async() override { return e_notimpl; }
    std::shared_ptr<MediaEventGenerator> event_generator() override { return nullptr; }
    Status output_stream_info(std::uint32_t stream, OutputStreamInfo& info) const override;
    Status process_message(Message message, DeviceManager* manager) override;
    Status process_input(std::uint32_t stream, const std::shared_ptr<Sample>& sample) override;
    Status process_output(OutputDataBuffer& buffer) override;
    Status shutdown() override;

private:
    std::optional<Sample> pending_;
};

// Asynchronous: a worker thread encodes; it announces each input it can take and each output
// it has through the event queue. Output samples are its own.
class AsyncH264Transform final : public H264TransformBase {
public:
    explicit AsyncH264Transform(std::unique_ptr<H264Backend> backend);
    ~AsyncH264Transform() override;
    bool is_async() const override { return true; }
    Status unlock_async() override;
    std::shared_ptr<MediaEventGenerator> event_generator() override { return events_; }
    Status output_stream_info(std::uint32_t stream, OutputStreamInfo& info) const override;
    Status process_message(Message message, DeviceManager* manager) override;
    Status process_input(std::uint32_t stream, const std::shared_ptr<Sample>& sample) override;
    Status process_output(OutputDataBuffer& buffer) override;
    Status shutdown() override;

private:
    struct Input {
        std::shared_ptr<Sample> sample;
        bool force_idr;
    };
    void run(std::stop_token stop);

    std::shared_ptr<EventQueue> events_;
    std::mutex queue_lock_;
    std::condition_variable_any queue_wake_;
    std::deque<Input> inputs_;
    std::deque<Sample> outputs_;
    int credits_ = 0;  // need-input events sent and not yet used
    bool unlocked_ = false;
    bool streaming_ = false;
    bool failed_ = false;
    std::jthread worker_;
};

}  // namespace zanur::video_encode::media
