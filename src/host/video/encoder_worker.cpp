#include "host/video/encoder_worker.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>

#include "codec/scale.hpp"
#include "codec/tile_bitmap.hpp"
#include "common/log.hpp"
#include "common/thread_name.hpp"
#include "host/video/frame_input.hpp"
#include "video-encode/codec_id.hpp"

namespace zanur::host::video {

namespace {

std::uint64_t area_of(const std::optional<std::vector<Rect>>& rects, std::uint32_t width, std::uint32_t height) {
    const std::uint64_t whole = std::uint64_t(width) * height;
    if (!rects) return whole;
    std::uint64_t sum = 0;
    for (const auto& r : *rects) sum += std::uint64_t(r.w) * r.h;
    return std::min(sum, whole);
}

std::string codec_id_text(std::uint8_t codec) {
    return std::string(video_encode::id_string(video_encode::CodecId(codec)));
}

// OR `next` into `collected` when both are of one size; otherwise `next` replaces it.
void merge_bits(TileBits& collected, TileBits next) {
    if (!next.bits) return;
    if (collected.bits && collected.width == next.width && collected.height == next.height)
        codec::or_bitmap(*collected.bits, *next.bits);
    else
        collected = std::move(next);
}

}  // namespace

std::optional<std::pair<std::uint32_t, std::uint32_t>> encoded_size(std::uint32_t width, std::uint32_t height) {
    if (width > MAX_ENCODE_WIDTH) {
        height = codec::scaled_height(width, height, MAX_ENCODE_WIDTH);
        width = MAX_ENCODE_WIDTH;
    }
    if (width < 2 || height < 2) return std::nullopt;
    return std::pair{width & ~1u, height & ~1u};
}

std::optional<std::vector<Rect>> compare_blocks(const capture::ScreenFrame& a, const capture::ScreenFrame& b) {
    if (a.texture() || b.texture() || a.width() != b.width() || a.height() != b.height()) return std::nullopt;
    const auto* pa = a.pixels();
    const auto* pb = b.pixels();
    if (!pa || !pb || pa->size() != pb->size() || pa->size() != std::size_t(a.width()) * a.height() * 4) return std::nullopt;
    constexpr std::uint32_t block = 32;
    const std::uint32_t w = a.width(), h = a.height();
    const std::size_t stride = std::size_t(w) * 4;
    std::vector<Rect> changed;
    for (std::uint32_t y = 0; y < h; y += block) {
        const std::uint32_t bh = std::min(block, h - y);
        for (std::uint32_t x = 0; x < w; x += block) {
            const std::uint32_t bw = std::min(block, w - x);
            for (std::uint32_t row = y; row < y + bh; ++row) {
                const std::size_t at = row * stride + std::size_t(x) * 4;
                if (std::memcmp(pa->data() + at, pb->data() + at, std::size_t(bw) * 4) != 0) {
                    changed.push_back(Rect{x, y, bw, bh});
                    break;
                }
            }
        }
    }
    return changed;
}

EncoderWorker::EncoderWorker(WorkerSetup setup)
    : display_(setup.display),
      start_(setup.start),
      settings_(setup.settings),
      factory_(std::move(setup.factory)),
      shared_(std::move(setup.shared)) {}

std::int64_t EncoderWorker::timestamp(Instant now) const {
    if (now <= start_) return 0;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now - start_).count();
    return us < 0 ? std::numeric_limits<std::int64_t>::max() : us;
}

std::optional<Instant> EncoderWorker::next_deadline(Instant now) const {
    std::optional<Instant> at;
    if (encoder_ && encoder_->pending() != 0) at = now + OUTPUT_POLL;
    if (probe_ && (!at || probe_->deadline < *at)) at = probe_->deadline;
    if (resubmit_at_ && (!at || *resubmit_at_ < *at)) at = resubmit_at_;
    if (encoder_ && late_output_until_ && now < *late_output_until_ && (!at || now + LATE_OUTPUT_POLL < *at))
        at = now + LATE_OUTPUT_POLL;
    return at;
}

bool EncoderWorker::handle_batch(std::vector<EncoderMessage> batch, Instant now) {
    capture::FramePtr frame;
    std::uint64_t capture_time = 0;
    std::optional<EncoderSettings> settings;
    bool keyframe = false;
    for (auto& message : batch) {
        switch (message.kind) {
            case EncoderMessage::Kind::Frame:
                chain_damage(*message.frame);
                frame = std::move(message.frame);
                capture_time = message.capture_time;
                break;
            case EncoderMessage::Kind::KeyframeRequest: keyframe = true; break;
            case EncoderMessage::Kind::Settings: settings = message.settings; break;
            case EncoderMessage::Kind::Stop: return false;
        }
    }
    bool resubmitted_for_layers = false;
    if (settings) {
        const bool only_layers = settings->codec == settings_.codec && settings->temporal_layers != settings_.temporal_layers;
        const bool had_last = last_frame_ != nullptr;
        const bool recreated = settings->codec != settings_.codec || settings->temporal_layers != settings_.temporal_layers ||
                               !encoder_;
        apply_settings(*settings);
        resubmitted_for_layers = recreated && only_layers && had_last;
    }
    if (keyframe && !resubmitted_for_layers) force_keyframe_ = true;
    drain_output(now);
    const bool resubmit_due = resubmit_at_ && *resubmit_at_ <= now;
    if (frame) {
        encode_new_frame(frame, capture_time, now);
    } else if ((force_keyframe_ || resubmit_due) && encoder_ && last_frame_) {
        submit_frame(last_frame_, last_capture_time_, now);
    }
    // This step settled a due resubmission: an encoder still busy has set a later one.
    if (resubmit_at_ && *resubmit_at_ <= now) resubmit_at_.reset();
    if (probe_ && probe_->deadline <= now) run_probe(now);
    return true;
}

void EncoderWorker::on_wake(Instant now) { (void)handle_batch({}, now); }

void EncoderWorker::chain_damage(const capture::ScreenFrame& frame) {
    if (!frame.texture()) {
        last_sequence_.reset();
        damage_.reset();
        return;
    }
    if (last_sequence_ == frame.sequence()) return;
    const bool continuous = last_sequence_ && frame.previous_sequence() && *frame.previous_sequence() == *last_sequence_;
    const auto rects = frame.dirty_rects();
    if (!rects || !continuous) {
        damage_.reset();
    } else if (damage_) {
        damage_->insert(damage_->end(), rects->begin(), rects->end());
    }
    last_sequence_ = frame.sequence();
}

void EncoderWorker::apply_settings(const EncoderSettings& next) {
    const EncoderSettings old = settings_;
    settings_ = next;
    if (!next.track_tiles) {
        tile_bits_.bits.reset();
        frame_ref_.reset();
    }
    if (next.overlay_refresh) probe_.reset();
    if (encoder_ && old.codec == next.codec && old.temporal_layers == next.temporal_layers) {
        if (old.target_bitrate != next.target_bitrate) (void)encoder_->set_bitrate(clamp_bitrate(next.target_bitrate));
        if (old.frame_rate != next.frame_rate) (void)encoder_->set_fps(clamp_fps(next.frame_rate));
        return;
    }
    fold_pending();
    encoder_.reset();
    force_keyframe_ = true;
    disabled_ = false;
    error_count_ = 0;
    probe_.reset();
    reset_tokens();
    if (last_frame_) submit_frame(last_frame_, last_capture_time_, Clock::now());
}

void EncoderWorker::reset_tokens() {
    tokens_ = ratectl::TokenBucket{};
    reference_frame_.reset();
    change_bits_.bits.reset();
}

void EncoderWorker::encode_new_frame(const capture::FramePtr& frame, std::uint64_t capture_time, Instant now) {
    const std::uint32_t w = frame->width(), h = frame->height();
    const bool same_size = last_frame_ && last_frame_->width() == w && last_frame_->height() == h;
    std::optional<std::vector<Rect>> damage;
    if (frame->texture()) {
        auto held = std::move(damage_);
        damage_ = std::vector<Rect>{};
        if (held && same_size) damage = std::move(held);
    } else if (same_size) {
        damage = compare_blocks(*last_frame_, *frame);
    }
    const std::uint64_t area = area_of(damage, w, h);
    // An unchanged picture is encoded only when a keyframe or the untaken last frame is owed.
    if (area == 0 && encoder_ && !force_keyframe_ && !resubmit_at_) return;
    last_frame_ = frame;
    last_capture_time_ = capture_time;
    if (settings_.track_tiles) {
        if (auto size = encoded_size(w, h)) {
            std::vector<codec::Rect> scaled;
            if (!damage) {
                scaled.push_back(codec::Rect{0, 0, size->first, size->second});
            } else {
                const double k = w > MAX_ENCODE_WIDTH ? double(MAX_ENCODE_WIDTH) / w : 1.0;
                for (const auto& r : *damage) {
                    if (k == 1.0) {
                        scaled.push_back(codec::Rect{r.x, r.y, r.w, r.h});
                    } else {
                        const auto x0 = std::uint32_t(std::floor(r.x * k)), y0 = std::uint32_t(std::floor(r.y * k));
                        const auto x1 = std::uint32_t(std::ceil((double(r.x) + r.w) * k));
                        const auto y1 = std::uint32_t(std::ceil((double(r.y) + r.h) * k));
                        scaled.push_back(codec::Rect{x0, y0, x1 - x0, y1 - y0});
                    }
                }
            }
            merge_bits(tile_bits_, TileBits{size->first, size->second,
                                            codec::rects_to_tile_bitmap(scaled, size->first, size->second)});
        }
    }
    if (submit_frame(frame, capture_time, now)) feed_budget(frame, damage, area, now);
}

bool EncoderWorker::submit_frame(const capture::FramePtr& frame, std::uint64_t capture_time, Instant now) {
    if (disabled_) return false;
    const auto size = encoded_size(frame->width(), frame->height());
    if (!size) return false;
    if (!encoder_) {
        fold_pending();
        video_encode::EncoderConfig config;
        config.codec = video_encode::CodecId(settings_.codec);
        config.width = size->first;
        config.height = size->second;
        config.bitrate = clamp_bitrate(settings_.target_bitrate);
        config.fps = clamp_fps(settings_.frame_rate);
        config.temporal_layers = settings_.temporal_layers;
        config.chroma_444 = is_444(settings_.codec);
        auto made = factory_->new_encoder(config);
        if (!made) {
            fail("création de l'encodeur " + codec_id_text(settings_.codec) + " : " + video_encode::display_text(made.error()));
            return false;
        }
        encoder_ = std::move(*made);
    }
    auto input = cpu_input(frame, *size);
    if (!input) return false;
    if (settings_.track_tiles) frame_ref_ = input->ref;
    const std::int64_t ts = timestamp(now);
    if (force_keyframe_) {
        encoder_->request_keyframe();
        force_keyframe_ = false;
    }
    const auto began = Clock::now();
    auto result = encoder_->encode(input->frame, ts);
    const double call_ms = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
    resubmit_at_.reset();
    if (result && encoder_->input_refused()) resubmit_at_ = now + RESUBMIT_AFTER;
    else if (result && !*result) late_output_until_ = now + LATE_OUTPUT_WAIT;
    pending_.push_back(PendingFrame{std::exchange(tile_bits_, TileBits{}), ts, capture_time, frame_ref_});
    if (!result) {
        fold_pending();
        if (++error_count_ >= 3) {
            fail("encodeur " + codec_id_text(settings_.codec) + " : " + video_encode::display_text(result.error()));
            return false;
        }
        return true;
    }
    if (*result) {
        error_count_ = 0;
        publish(std::move(**result), true, call_ms, false, now);
    }
    drain_output(now);
    return true;
}

void EncoderWorker::drain_output(Instant now) {
    if (!encoder_) return;
    auto units = encoder_->poll_output();
    if (!units) {
        log::line(std::string(log::in_language("vidéo écran ", "video, display ")) + std::to_string(display_) +
                  std::string(log::in_language(" : relevé de l'encodeur : ", ": reading the encoder: ")) +
                  video_encode::display_text(units.error()));
        fold_pending();
        force_keyframe_ = true;
        return;
    }
    const std::size_t waiting = encoder_->pending();
    for (auto& unit : *units) {
        const double ms = double(unit.latency_us) / 1000.0;
        stats_.max_latency_ms = std::max(stats_.max_latency_ms, ms);
        publish(std::move(unit), ms != 0.0, ms, false, now);
    }
    if (waiting == 0 && !units->empty()) late_output_until_.reset();
    if (waiting > 1) ++stats_.stalls;
    stats_.units += std::uint32_t(units->size());
    log_stats(now);
    if (waiting == 0) fold_pending();
}

void EncoderWorker::log_stats(Instant now) {
    if (stats_.stalls == 0) return;
    if (stats_.last_line && now - *stats_.last_line < std::chrono::seconds(5)) return;
    char latency[32];
    std::snprintf(latency, sizeof latency, "%.1f", stats_.max_latency_ms);
    log::line(std::string(log::in_language("vidéo écran ", "video, display ")) + std::to_string(display_) +
              std::string(log::in_language(" : ", ": ")) + std::to_string(stats_.units) +
              std::string(log::in_language(" AU relevées après l'encodage (retard max ", " AUs read after encoding (at most ")) +
              latency + std::string(log::in_language(" ms), ", " ms late), ")) + std::to_string(stats_.stalls) +
              std::string(log::in_language(" fois plus d'une image en attente de son AU", " times more than one frame awaiting its AU")));
    stats_ = Stats{now, 0.0, 0, 0};
}

void EncoderWorker::fold_pending() {
    for (auto& p : pending_) merge_bits(tile_bits_, std::move(p.tiles));
    pending_.clear();
}

void EncoderWorker::publish(video_encode::EncodedUnit unit, bool timing_valid, double encode_ms, bool refined,
                            Instant now) {
    if (unit.keyframe) reset_tokens();
    TileBits collected;
    std::optional<std::uint64_t> capture_time;
    std::shared_ptr<const FrameRef> ref;
    bool any = false;
    while (!pending_.empty() && (!any || pending_.front().timestamp <= unit.timestamp_us)) {
        auto p = std::move(pending_.front());
        pending_.pop_front();
        merge_bits(collected, std::move(p.tiles));
        capture_time = p.capture_time;
        ref = std::move(p.frame_ref);
        any = true;
    }
    auto frame = std::make_shared<EncodedFrame>();
    frame->timing_valid = timing_valid;
    frame->encode_ms = encode_ms;
    frame->capture_time = capture_time ? *capture_time : std::uint64_t(timestamp(now));
    if (settings_.track_tiles) {
        const std::size_t columns = (unit.width + 63) / 64, rows = (unit.height + 63) / 64;
        const std::size_t bytes = (columns * rows + 7) / 8;
        if (collected.bits && collected.width == unit.width && collected.height == unit.height)
            frame->tiles = std::move(collected.bits);
        else if (!any)
            frame->tiles = codec::rects_to_tile_bitmap(std::vector<codec::Rect>{{0, 0, unit.width, unit.height}},
                                                       unit.width, unit.height);
        else
            frame->tiles = std::vector<std::uint8_t>(bytes, 0);
        // A unit whose frames were folded away (the encoder had stopped counting them) still
        // came from one of them: the newest picture given to the encoder stands for it, its
        // tiles all counted as changed. Without it a still screen would leave the overlay
        // nothing to read its tiles from.
        frame->frame_ref = any ? std::move(ref) : frame_ref_;
    }
    frame->width = unit.width;
    frame->height = unit.height;
    frame->keyframe = unit.keyframe;
    frame->refined = refined;
    frame->droppable = !unit.keyframe && unit.discardable && settings_.temporal_layers > 1;
    frame->codec = settings_.codec;
    frame->display = display_;
    frame->data = std::move(unit.data);
    if (frame->keyframe) shared_->keyframe_published(display_);
    const EncodedFramePtr shared_frame = std::move(frame);
    bool overflow = false;
    for (const auto& subscriber : shared_->subscribers())
        if (!subscriber->deliver(shared_frame)) overflow = true;
    if (overflow) force_keyframe_ = true;
}

void EncoderWorker::fail(const std::string& text) {
    disabled_ = true;
    encoder_.reset();
    resubmit_at_.reset();
    late_output_until_.reset();
    probe_.reset();
    for (const auto& subscriber : shared_->subscribers()) subscriber->push(VideoFailure{text});
}

EncoderSender spawn_encoder(WorkerSetup setup) {
    auto [tx, rx] = blocking_channel<EncoderMessage>::channel();
    const std::string name = "zanur-video-" + std::to_string(setup.display);
    try {
        std::jthread thread = start_named_thread(name, [rx = std::move(rx), setup = std::move(setup)]() mutable {
            EncoderWorker worker(std::move(setup));
            for (;;) {
                std::vector<EncoderMessage> batch;
                const auto deadline = worker.next_deadline(Clock::now());
                if (!deadline) {
                    auto first = rx.recv();
                    if (!first) return;
                    batch.push_back(std::move(*first));
                } else {
                    const auto wait = std::max(*deadline - Clock::now(), Clock::duration::zero());
                    auto first = rx.recv_for(std::chrono::duration_cast<std::chrono::microseconds>(wait));
                    if (first) batch.push_back(std::move(*first));
                    else if (first.error() == RecvError::closed) return;
                }
                while (auto more = rx.try_recv()) batch.push_back(std::move(*more));
                if (!worker.handle_batch(std::move(batch), Clock::now())) return;
            }
        });
        thread.detach();
    } catch (const std::system_error&) {
        log::line(name + std::string(log::in_language(" : démarrage impossible", ": cannot start")));
    }
    return tx;
}

}  // namespace zanur::host::video
