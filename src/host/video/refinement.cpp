// Refinement of a settled picture: the encoder thread measures how much changed, feeds its
// token bucket, and once the picture has been still for a while re-encodes the last frame a
// bounded number of times (and, for an encoder that estimates its quality, tries a fresh
// encoder at a higher bitrate).
#include <algorithm>

#include "codec/tile_bitmap.hpp"
#include "host/video/encoder_worker.hpp"

namespace zanur::host::video {

namespace {

constexpr double SHARPER_MARGIN = 2.0;      // a trial encoder must gain this much quality
constexpr double TRIAL_BELOW_QUALITY = 44.0;
constexpr std::int64_t TRIAL_MIN_REFRESH = 1'500'000;

std::vector<codec::Rect> to_codec_rects(const std::optional<std::vector<Rect>>& rects, std::uint32_t w, std::uint32_t h) {
    std::vector<codec::Rect> out;
    if (!rects) {
        out.push_back(codec::Rect{0, 0, w, h});
        return out;
    }
    for (const auto& r : *rects) out.push_back(codec::Rect{r.x, r.y, r.w, r.h});
    return out;
}

// Pixels of the frame covered by the bitmap's set tiles.
std::uint64_t covered_area(const std::vector<std::uint8_t>& bits, std::uint32_t w, std::uint32_t h) {
    const std::uint32_t columns = (w + 63) / 64, rows = (h + 63) / 64;
    std::uint64_t area = 0;
    for (std::uint32_t row = 0; row < rows; ++row)
        for (std::uint32_t col = 0; col < columns; ++col) {
            const std::size_t i = std::size_t(row) * columns + col;
            if (i / 8 < bits.size() && (bits[i / 8] >> (i % 8)) & 1)
                area += std::uint64_t(std::min(64u, w - col * 64)) * std::min(64u, h - row * 64);
        }
    return std::min(area, std::uint64_t(w) * h);
}

}  // namespace

void EncoderWorker::feed_budget(const capture::FramePtr& frame, const std::optional<std::vector<Rect>>& damage,
                                std::uint64_t damaged_area, Instant now) {
    if (settings_.overlay_refresh) {
        probe_.reset();
        return;
    }
    changed_area_ += damaged_area;
    const std::uint32_t w = frame->width(), h = frame->height();
    const std::uint64_t whole = std::uint64_t(w) * h;
    std::uint64_t area = whole;
    if (frame->texture()) {
        auto bits = codec::rects_to_tile_bitmap(to_codec_rects(damage, w, h), w, h);
        if (change_bits_.bits && change_bits_.width == w && change_bits_.height == h) {
            codec::or_bitmap(*change_bits_.bits, bits);
            area = covered_area(*change_bits_.bits, w, h);
        }
    } else if (reference_frame_) {
        if (auto blocks = compare_blocks(*reference_frame_, *frame)) {
            std::uint64_t sum = 0;
            for (const auto& b : *blocks) sum += std::uint64_t(b.w) * b.h;
            area = std::min(sum, whole);
        }
    }
    if (ratectl::refill_tokens(tokens_, area, whole)) {
        if (frame->texture()) {
            reference_frame_.reset();
            const std::size_t tiles = std::size_t((w + 63) / 64) * ((h + 63) / 64);
            change_bits_ = TileBits{w, h, std::vector<std::uint8_t>((tiles + 7) / 8, 0)};
        } else {
            reference_frame_ = frame;
            change_bits_.bits.reset();
        }
    }
    probe_ = RefinementProbe{{}, now + SETTLE_DELAY, 0, ratectl::tokens_available(tokens_)};
}

void EncoderWorker::run_probe(Instant now) {
    auto probe = std::move(*probe_);
    probe_.reset();
    if (!last_frame_) return;
    const std::optional<double> score = encoder_ ? encoder_->quality_score() : std::nullopt;
    const bool has_quality = score.has_value();
    const double quality = score.value_or(0.0);
    probe.samples.push_back(ratectl::QualitySample{has_quality, quality});
    const std::uint64_t whole = std::uint64_t(last_frame_->width()) * last_frame_->height();
    if (probe.count == 0 && double(changed_area_) >= 0.005 * double(whole) && encoder_ &&
        settings_.refresh_bitrate >= TRIAL_MIN_REFRESH && !force_keyframe_) {
        if (has_quality && quality < TRIAL_BELOW_QUALITY) {
            if (try_sharper_encoder(quality, now)) return;
        } else {
            changed_area_ = 0;
        }
    }
    if (!ratectl::may_raise(probe.count, probe.samples, probe.limit)) return;
    ++probe.count;
    if (!submit_frame(last_frame_, last_capture_time_, now)) return;
    if (tokens_.used != UINT32_MAX) ++tokens_.used;
    probe.deadline = now + REFINE_EVERY;
    probe_ = std::move(probe);
}

// Returns true when a sharper encoder took over (the settle check then ends).
bool EncoderWorker::try_sharper_encoder(double quality, Instant now) {
    const auto size = encoded_size(last_frame_->width(), last_frame_->height());
    if (!size) return false;
    auto input = cpu_input(last_frame_, *size);
    if (!input) return false;  // skipped: the changed area stays
    const double byte_budget = double(settings_.refresh_bitrate) * 0.125;
    const auto [high, low] = ratectl::vbv_pair(settings_.refresh_bitrate, settings_.target_bitrate, settings_.frame_rate);
    for (const std::int64_t candidate : {high, low}) {
        video_encode::EncoderConfig config;
        config.codec = video_encode::CodecId(settings_.codec);
        config.width = input->frame.width;
        config.height = input->frame.height;
        config.bitrate = clamp_bitrate(candidate);
        config.fps = clamp_fps(settings_.frame_rate);
        config.temporal_layers = settings_.temporal_layers;
        config.chroma_444 = is_444(settings_.codec);
        auto made = factory_->new_encoder(config);
        if (!made) return false;  // the changed area stays
        auto trial = std::move(*made);
        const auto began = Clock::now();
        auto unit = trial->encode(input->frame, timestamp(now));
        const double call_ms = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
        if (!unit || !*unit || !(*unit)->keyframe) break;
        const auto score = trial->quality_score();
        if (!score || *score < quality + SHARPER_MARGIN) break;
        if (double((*unit)->data.size()) > byte_budget) continue;
        (void)trial->set_bitrate(clamp_bitrate(settings_.target_bitrate));
        fold_pending();
        encoder_ = std::move(trial);
        error_count_ = 0;
        frame_ref_.reset();
        auto adopted = std::move(**unit);
        if (settings_.track_tiles) {
            const bool fits = tile_bits_.bits && tile_bits_.width == adopted.width && tile_bits_.height == adopted.height;
            if (!fits) {
                const std::size_t tiles = std::size_t((adopted.width + 63) / 64) * ((adopted.height + 63) / 64);
                tile_bits_ = TileBits{adopted.width, adopted.height, std::vector<std::uint8_t>((tiles + 7) / 8, 0)};
            }
            pending_.push_back(PendingFrame{std::exchange(tile_bits_, TileBits{}), adopted.timestamp_us, last_capture_time_, nullptr});
        }
        publish(std::move(adopted), true, call_ms, true, now);
        return true;
    }
    changed_area_ = 0;
    return false;
}

}  // namespace zanur::host::video
