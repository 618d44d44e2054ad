#include "video-encode/media/h264_transform.hpp"

#include "common/thread_name.hpp"

namespace zanur::video_encode::media {

// ---- shared negotiation ----

Status H264TransformBase::stream_count(std::uint32_t& inputs, std::uint32_t& outputs) const {
    inputs = outputs = 1;
    return s_ok;
}

Status H264TransformBase::set_value(CodecProperty property, std::uint32_t value) {
    std::lock_guard guard(settings_lock_);
    if (shut_) return mf_e_shutdown;
    H264Settings& s = settings_;
    switch (property) {
        case CodecProperty::low_latency_mode: return s_ok;
        case CodecProperty::rate_control_mode:
            if (value != 0 && value != 4) return e_invalidarg;
            s.rate_control_mode = value;
            return s_ok;
        case CodecProperty::mean_bitrate:
            s.mean_bitrate = value;
            bitrate_changed_ = opened_;
            return s_ok;
        case CodecProperty::max_bitrate:
            s.max_bitrate = value;
            bitrate_changed_ = opened_;
            return s_ok;
        case CodecProperty::buffer_size:
            s.buffer_size = value;
            bitrate_changed_ = opened_;
            return s_ok;
        case CodecProperty::b_picture_count:
            if (value != 0) return e_invalidarg;
            s.b_pictures = 0;
            return s_ok;
        case CodecProperty::max_ref_frames: s.max_ref_frames = value; return s_ok;
        case CodecProperty::gop_size: s.gop_size = value; return s_ok;
        case CodecProperty::quality_vs_speed:
            if (value > 100) return e_invalidarg;
            s.quality_vs_speed = value;
            return s_ok;
        case CodecProperty::temporal_layer_count:
            if (!backend_->supports_temporal_layers(value)) return e_notimpl;
            s.temporal_layers = value;
            return s_ok;
        case CodecProperty::force_keyframe:
            force_keyframe_ = value != 0;
            return s_ok;
    }
    return e_invalidarg;
}

Status H264TransformBase::set_output_type(std::uint32_t stream, const MediaType& type) {
    if (stream != 0) return mf_e_invalidstreamnumber;
    std::lock_guard guard(settings_lock_);
    if (opened_) return mf_e_invalidmediatype;
    const bool colour_ok = !type.colour || *type.colour == ColourAttributes{};
    if (type.subtype != Subtype::h264 || type.width < 2 || type.height < 2 || type.width % 2 || type.height % 2 ||
        type.fps_num == 0 || type.fps_den == 0 || !backend_->supports_profile(type.profile.value_or(100)) ||
        !colour_ok)
        return mf_e_invalidmediatype;
    output_type_ = type;
    output_type_->sequence_header.clear();
    input_type_.reset();
    settings_.width = type.width;
    settings_.height = type.height;
    settings_.fps = std::max<std::uint32_t>(type.fps_num / type.fps_den, 1);
    settings_.profile = type.profile.value_or(100);
    settings_.bt709_limited = type.colour.has_value();
    if (type.avg_bitrate) settings_.mean_bitrate = *type.avg_bitrate;
    return s_ok;
}

Status H264TransformBase::set_input_type(std::uint32_t stream, const MediaType& type) {
    if (stream != 0) return mf_e_invalidstreamnumber;
    std::lock_guard guard(settings_lock_);
    if (!output_type_ || type.subtype != Subtype::nv12 || type.width != output_type_->width ||
        type.height != output_type_->height)
        return mf_e_invalidmediatype;
    if (type.colour && !(*type.colour == ColourAttributes{})) return mf_e_invalidmediatype;
    input_type_ = type;
    return s_ok;
}

Status H264TransformBase::input_available_type(std::uint32_t stream, std::uint32_t index, MediaType& type) const {
    if (stream != 0) return mf_e_invalidstreamnumber;
    std::lock_guard guard(settings_lock_);
    if (index > 0) return mf_e_no_more_types;
    type = MediaType{};
    type.subtype = Subtype::nv12;
    if (output_type_) {
        type.width = output_type_->width;
        type.height = output_type_->height;
        type.fps_num = output_type_->fps_num;
        type.fps_den = output_type_->fps_den;
    }
    return s_ok;
}

Status H264TransformBase::output_available_type(std::uint32_t stream, std::uint32_t index, MediaType& type) const {
    if (stream != 0) return mf_e_invalidstreamnumber;
    std::lock_guard guard(settings_lock_);
    if (index > 0) return mf_e_no_more_types;
    if (output_type_) {
        type = *output_type_;
    } else {
        type = MediaType{};
        type.subtype = Subtype::h264;
    }
    return s_ok;
}

Status H264TransformBase::input_current_type(std::uint32_t stream, MediaType& type) const {
    if (stream != 0) return mf_e_invalidstreamnumber;
    std::lock_guard guard(settings_lock_);
    if (!input_type_) return mf_e_invalidmediatype;
    type = *input_type_;
    return s_ok;
}

Status H264TransformBase::output_current_type(std::uint32_t stream, MediaType& type) const {
    if (stream != 0) return mf_e_invalidstreamnumber;
    std::lock_guard guard(settings_lock_);
    if (!output_type_) return mf_e_invalidmediatype;
    type = *output_type_;
    return s_ok;
}

Status H264TransformBase::open_backend() {
    H264Settings settings;
    {
        std::lock_guard guard(settings_lock_);
        if (shut_) return mf_e_shutdown;
        if (opened_) return s_ok;
        if (!output_type_ || !input_type_) return mf_e_invalidmediatype;
        settings = settings_;
    }
    std::lock_guard backend(backend_lock_);
    if (!backend_->open(settings)) return e_fail;
    const auto headers = backend_->parameter_sets();
    std::lock_guard guard(settings_lock_);
    opened_ = true;
    output_type_->sequence_header = headers;
    return s_ok;
}

bool H264TransformBase::take_force_keyframe() {
    std::lock_guard guard(settings_lock_);
    return std::exchange(force_keyframe_, false);
}

bool H264TransformBase::is_shut() const {
    std::lock_guard guard(settings_lock_);
    return shut_;
}

void H264TransformBase::mark_shut() {
    std::lock_guard guard(settings_lock_);
    shut_ = true;
}

Status H264TransformBase::encode_sample(const Sample& sample, bool force_idr, std::optional<Sample>& output) {
    std::uint32_t width, height;
    std::optional<H264Settings> retune;
    {
        std::lock_guard guard(settings_lock_);
        if (!opened_) return e_unexpected;
        width = settings_.width;
        height = settings_.height;
        if (std::exchange(bitrate_changed_, false)) retune = settings_;
    }
    if (sample.current_length < std::size_t(width) * height * 3 / 2) return e_invalidarg;
    std::lock_guard backend(backend_lock_);
    if (retune) backend_->set_bitrate(retune->mean_bitrate, retune->max_bitrate, retune->buffer_size);
    EncodedPicture picture;
    if (!backend_->encode(sample.bytes.data(), sample.time, force_idr, picture)) return e_fail;
    output.reset();
    if (picture.bytes.empty()) return s_ok;
    Sample out;
    out.current_length = picture.bytes.size();
    out.bytes = std::move(picture.bytes);
    out.time = sample.time;
    out.duration = sample.duration;
    output = std::move(out);
    return s_ok;
}

// ---- synchronous ----

Status SyncH264Transform::output_stream_info(std::uint32_t stream, OutputStreamInfo& info) const {
    if (stream != 0) return mf_e_invalidstreamnumber;
    std::lock_guard guard(settings_lock_);
    info.flags = 0;
    info.size = output_type_ ? output_type_->width * output_type_->height * 3 / 2 : 0;
    return s_ok;
}

Status SyncH264Transform::process_message(Message message, DeviceManager*) {
    if (is_shut()) return mf_e_shutdown;
    switch (message) {
        case Message::command_flush: pending_.reset(); return s_ok;
        case Message::notify_begin_streaming: return open_backend();
        case Message::notify_end_streaming:
        case Message::notify_start_of_stream: return s_ok;
        case Message::set_d3d_manager: return e_notimpl;
    }
    return e_invalidarg;
}

Status SyncH264Transform::process_input(std::uint32_t stream, const std::shared_ptr<Sample>& sample) {
    if (stream != 0) return mf_e_invalidstreamnumber;
    if (!sample) return e_pointer;
    if (is_shut()) return mf_e_shutdown;
    if (pending_) return mf_e_notaccepting;
    if (const Status s = open_backend(); failed(s)) return s;
    return encode_sample(*sample, take_force_keyframe(), pending_);
}

Status SyncH264Transform::process_output(OutputDataBuffer& buffer) {
    if (buffer.stream_id != 0) return mf_e_invalidstreamnumber;
    if (is_shut()) return mf_e_shutdown;
    if (!pending_) return mf_e_transform_need_more_input;
    if (!buffer.sample) return e_pointer;
    Sample& into = *buffer.sample;
    if (into.bytes.size() < pending_->current_length) return mf_e_buffertoosmall;
    std::copy(pending_->bytes.begin(), pending_->bytes.begin() + std::ptrdiff_t(pending_->current_length),
              into.bytes.begin());
    into.current_length = pending_->current_length;
    into.time = pending_->time;
    into.duration = pending_->duration;
    pending_.reset();
    return s_ok;
}

Status SyncH264Transform::shutdown() {
    mark_shut();
    pending_.reset();
    return s_ok;
}

// ---- asynchronous ----

AsyncH264Transform::AsyncH264Transform(std::unique_ptr<H264Backend> backend)
    : H264TransformBase(std::move(backend)), events_(std::make_shared<EventQueue>()) {
    worker_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

AsyncH264Transform::~AsyncH264Transform() { shutdown(); }

Status AsyncH264Transform::unlock_async() {
    std::lock_guard guard(queue_lock_);
    unlocked_ = true;
    return s_ok;
}

Status AsyncH264Transform::output_stream_info(std::uint32_t stream, OutputStreamInfo& info) const {
    if (stream != 0) return mf_e_invalidstreamnumber;
    info.flags = output_provides_samples;
    info.size = 0;
    return s_ok;
}

Status AsyncH264Transform::process_message(Message message, DeviceManager*) {
    if (is_shut()) return mf_e_shutdown;
    {
        std::lock_guard guard(queue_lock_);
        if (!unlocked_) return mf_e_notaccepting;  // an asynchronous transform must be unlocked first
    }
    switch (message) {
        case Message::command_flush: {
            std::lock_guard guard(queue_lock_);
            inputs_.clear();
            outputs_.clear();
            return s_ok;
        }
        case Message::notify_begin_streaming: return open_backend();
        case Message::notify_end_streaming: return s_ok;
        case Message::notify_start_of_stream: {
            std::lock_guard guard(queue_lock_);
            if (streaming_) return s_ok;
            streaming_ = true;
            ++credits_;
            events_->queue({EventType::need_input, s_ok});
            return s_ok;
        }
        case Message::set_d3d_manager: return e_notimpl;
    }
    return e_invalidarg;
}

Status AsyncH264Transform::process_input(std::uint32_t stream, const std::shared_ptr<Sample>& sample) {
    if (stream != 0) return mf_e_invalidstreamnumber;
    if (!sample) return e_pointer;
    if (is_shut()) return mf_e_shutdown;
    const bool force = take_force_keyframe();
    {
        std::lock_guard guard(queue_lock_);
        if (failed_) return e_fail;
        if (credits_ <= 0) {
            if (force) set_value(CodecProperty::force_keyframe, 1);  // still owed to the next input
            return mf_e_notaccepting;
        }
        --credits_;
        inputs_.push_back({sample, force});
    }
    queue_wake_.notify_all();
    return s_ok;
}

Status AsyncH264Transform::process_output(OutputDataBuffer& buffer) {
    if (buffer.stream_id != 0) return mf_e_invalidstreamnumber;
    if (is_shut()) return mf_e_shutdown;
    std::lock_guard guard(queue_lock_);
    if (outputs_.empty()) return mf_e_transform_need_more_input;
    buffer.sample = std::make_shared<Sample>(std::move(outputs_.front()));
    outputs_.pop_front();
    return s_ok;
}

Status AsyncH264Transform::shutdown() {
    if (!is_shut()) mark_shut();
    worker_.request_stop();
    queue_wake_.notify_all();
    if (worker_.joinable()) worker_.join();
    events_->shutdown();
    return s_ok;
}

void AsyncH264Transform::run(std::stop_token stop) {
    name_this_thread("zanur-mf-h264");
    for (;;) {
        Input input;
        {
            std::unique_lock guard(queue_lock_);
            if (!queue_wake_.wait(guard, stop, [&] { return !inputs_.empty(); })) return;
            input = std::move(inputs_.front());
            inputs_.pop_front();
        }
        std::optional<Sample> output;
        const Status status = encode_sample(*input.sample, input.force_idr, output);
        std::lock_guard guard(queue_lock_);
        if (failed(status)) {
            failed_ = true;
            events_->queue({EventType::error, status});
            continue;
        }
        if (output) {
            outputs_.push_back(std::move(*output));
            events_->queue({EventType::have_output, s_ok});
        }
        ++credits_;
        events_->queue({EventType::need_input, s_ok});
    }
}

}  // namespace zanur::video_encode::media
