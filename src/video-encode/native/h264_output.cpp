// Output: finished samples pulled from the transform and assembled into access units,
// matched with their submissions, with an optional timing trace.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "video-encode/native/access_unit.hpp"
#include "common/log.hpp"
#include "video-encode/native/h264_encoder.hpp"
#include "video-encode/native/log.hpp"

namespace zanur::video_encode::native {

using namespace media;

namespace {

bool tracing_on() {
    static const bool on = [] {
        const char* v = std::getenv("ZANUR_TRACE");
        if (!v) return false;
        const std::size_t n = std::strlen(v);
        return n >= 1 && n <= 7 && std::strcmp(v, "0") != 0;
    }();
    return on;
}

}  // namespace

Status H264Encoder::drain_output(std::vector<AccessUnitRecord>& units) {
    if (!transform_) return e_unexpected;
    for (auto& unit : stash_) units.push_back(std::move(unit));
    stash_.clear();
    if (is_async_) {
        if (!pump_ || pump_->is_dead()) return e_fail;
        for (const std::int64_t event_time : pump_->take_output_times()) {
            in_event_ = true;
            event_ns_ = event_time;
            bool produced = false;
            const Status s = process_one_output(units, produced);
            in_event_ = false;
            if (failed(s)) return s;
        }
        return s_ok;
    }
    for (int i = 0; i < 16; ++i) {
        bool produced = false;
        if (const Status s = process_one_output(units, produced); failed(s)) return s;
        if (!produced) break;
    }
    return s_ok;
}

Status H264Encoder::process_one_output(std::vector<AccessUnitRecord>& units, bool& produced) {
    produced = false;
    for (int stream_changes = 0;;) {
        OutputStreamInfo info;
        if (const Status s = transform_->output_stream_info(output_id_, info); failed(s)) return s;
        const bool provides = info.flags & (output_provides_samples | output_can_provide_samples);
        OutputDataBuffer buffer{output_id_, nullptr};
        if (!provides) {
            const std::size_t size = info.size ? info.size : std::size_t(width_) * height_ * 3 / 2;
            if (!output_buffer_ || output_buffer_->bytes.size() < size) {
                output_buffer_ = std::make_shared<Sample>();
                output_buffer_->bytes.resize(size);
            }
            output_buffer_->current_length = 0;
            buffer.sample = output_buffer_;
        }
        const Status s = transform_->process_output(buffer);
        if (s == mf_e_transform_need_more_input) return s_ok;
        if (s == mf_e_transform_stream_change) {
            MediaType type;
            if (const Status t = transform_->output_available_type(output_id_, 0, type); failed(t)) return t;
            if (const Status t = transform_->set_output_type(output_id_, type); failed(t)) return t;
            media_type_sets_.clear();
            if (++stream_changes < 2) continue;
            return s_ok;
        }
        if (failed(s)) return s;
        produced = true;
        if (!buffer.sample) return e_pointer;
        return handle_output_sample(*buffer.sample, units);
    }
}

Status H264Encoder::handle_output_sample(const Sample& sample, std::vector<AccessUnitRecord>& units) {
    const std::span<const std::uint8_t> data(sample.bytes.data(), sample.current_length);
    if (data.empty()) return s_ok;
    const std::int64_t sample_time = sample.time;
    if (stream_sets_.empty() && media_type_sets_.empty()) {
        MediaType current;
        if (!failed(transform_->output_current_type(output_id_, current)))
            media_type_sets_ = parameter_sets_from_sequence_header(current.sequence_header);
    }
    AccessUnitRecord record;
    bool idr = false;
    if (!assemble_access_unit(data, stream_sets_, media_type_sets_, record.bytes, idr)) return mf_e_invalid_stream_data;
    record.keyframe = idr;
    record.width = width_;
    record.height = height_;
    record.timestamp_us = sample_time / 10;
    const auto match = std::find_if(pending_.begin(), pending_.end(), [&](const PendingSubmission& p) {
        return std::int64_t(p.timestamp_us) == record.timestamp_us;
    });
    if (match != pending_.end()) {
        const std::int64_t now = now_ns();
        if (in_event_ && !record.keyframe && tracing_on()) trace_timing(match->submitted_ns, now, record.bytes.size());
        pending_.erase(pending_.begin(), match + 1);
    }
    units.push_back(std::move(record));
    return s_ok;
}

void H264Encoder::trace_timing(std::int64_t submitted_ns, std::int64_t now, std::size_t unit_size) {
    const double d1 = double(event_ns_ - submitted_ns) / 1e6;
    const double d2 = double(now - event_ns_) / 1e6;
    Trace& t = trace_;
    if (t.count == 60) t = Trace{0, 0, 0, 0, 0, t.lines};
    t.sum_submit_to_event += d1;
    t.max_submit_to_event = std::max(t.max_submit_to_event, d1);
    t.sum_event_to_unit += d2;
    t.max_event_to_unit = std::max(t.max_event_to_unit, d2);
    if (++t.count == 60) {
        ++t.lines;
        if (log::language() == log::Language::French)
            native_log("mf-split", t.lines,
                       "encodeur H.264 %dx%d (%s) sur %d AU : soumission→évènement MFT %.1f ms (max %.1f), "
                       "évènement→AU %.1f ms (max %.1f), dernière AU %zu octets",
                       width_, height_, has_texture_input() ? "textures" : "mémoire", 60, t.sum_submit_to_event / 60,
                       t.max_submit_to_event, t.sum_event_to_unit / 60, t.max_event_to_unit, unit_size);
        else
            native_log("mf-split", t.lines,
                       "H.264 encoder %dx%d (%s) over %d AUs: submission→MFT event %.1f ms (max %.1f), "
                       "event→AU %.1f ms (max %.1f), last AU %zu bytes",
                       width_, height_, has_texture_input() ? "textures" : "memory", 60, t.sum_submit_to_event / 60,
                       t.max_submit_to_event, t.sum_event_to_unit / 60, t.max_event_to_unit, unit_size);
    }
}

}  // namespace zanur::video_encode::native
