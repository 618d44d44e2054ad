#include "host/video/video_fakes.hpp"

namespace zanur::host::video::testing {

namespace {

class FakeEncoder final : public video_encode::VideoEncoder {
public:
    FakeEncoder(std::shared_ptr<EncoderLog> log, video_encode::EncoderConfig config, std::size_t index)
        : log_(std::move(log)), config_(config), index_(index) {}
    bool capability_a() const override { return false; }
    bool capability_b() const override { return false; }
    std::uint32_t bitrate() const override { return config_.bitrate; }
    video_encode::UnitResult encode(const video_encode::CpuFrame& frame, std::int64_t ts) override {
        std::lock_guard g(log_->lock);
        if (log_->failing_encodes > 0) {
            --log_->failing_encodes;
            return err(video_encode::EncodeError::encoder("panne simulée"));
        }
        refused_ = log_->refused_encodes > 0;
        if (refused_) {
            --log_->refused_encodes;
            return std::optional<video_encode::EncodedUnit>{};
        }
        const bool key = keyframe_next_ || first_;
        keyframe_next_ = first_ = false;
        log_->encodes.push_back(EncodeCall{ts, frame.width, frame.height, key, frame.pixels.empty() ? std::uint8_t(0) : frame.pixels[0]});
        video_encode::EncodedUnit unit;
        unit.data = {0, 0, 0, 1, std::uint8_t(key ? 0x65 : 0x41), std::uint8_t(log_->encodes.size())};
        unit.timestamp_us = ts;
        unit.width = frame.width;
        unit.height = frame.height;
        unit.keyframe = key;
        unit.discardable = !key && (log_->encodes.size() % 2 == 0);
        if (log_->deliver_later) {
            staged_.push_back(std::move(unit));
            return std::optional<video_encode::EncodedUnit>{};
        }
        return std::optional<video_encode::EncodedUnit>(std::move(unit));
    }
    bool accepts_textures() const override { return false; }
    video_encode::UnitResult encode_texture(video_encode::GpuHandle, std::uint32_t, std::uint32_t, std::int64_t) override {
        return err(video_encode::EncodeError::unsupported("textures"));
    }
    video_encode::UnitsResult poll_output() override {
        // A unit comes out at the poll after the one that follows its submission.
        std::vector<video_encode::EncodedUnit> out(std::make_move_iterator(ready_.begin()), std::make_move_iterator(ready_.end()));
        ready_ = std::move(staged_);
        staged_.clear();
        return out;
    }
    std::size_t pending() const override {
        std::lock_guard g(log_->lock);
        return log_->hide_pending ? 0 : ready_.size() + staged_.size();
    }
    bool input_refused() const override { return refused_; }
    void request_keyframe() override { keyframe_next_ = true; }
    std::optional<double> quality_score() const override {
        std::lock_guard g(log_->lock);
        if (index_ < log_->qualities.size()) return log_->qualities[index_];
        return std::nullopt;
    }
    video_encode::VoidResult set_bitrate(std::uint32_t b) override {
        std::lock_guard g(log_->lock);
        log_->bitrates.push_back(b);
        return {};
    }
    video_encode::VoidResult set_fps(std::uint32_t f) override {
        std::lock_guard g(log_->lock);
        log_->fps.push_back(f);
        return {};
    }

private:
    std::shared_ptr<EncoderLog> log_;
    video_encode::EncoderConfig config_;
    std::deque<video_encode::EncodedUnit> ready_, staged_;
    bool keyframe_next_ = false;
    bool first_ = true;
    bool refused_ = false;
    std::size_t index_;
};

}  // namespace

Result<std::unique_ptr<video_encode::VideoEncoder>, video_encode::EncodeError> FakeFactory::new_encoder(
    const video_encode::EncoderConfig& config) {
    std::lock_guard g(log->lock);
    if (log->fail_creation) return err(video_encode::EncodeError::unsupported("pas ici"));
    log->created.push_back(config);
    return std::unique_ptr<video_encode::VideoEncoder>(std::make_unique<FakeEncoder>(log, config, log->created.size() - 1));
}

capture::FramePtr rgba_frame(std::vector<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                             std::uint8_t screen, std::uint64_t sequence) {
    zanur::capture::CapturedFrame image;
    image.pixels = std::move(rgba);
    image.width = width;
    image.height = height;
    image.sequence = sequence;
    return std::make_shared<capture::ScreenFrame>(std::move(image), screen, std::nullopt);
}

capture::FramePtr solid_frame(std::uint32_t width, std::uint32_t height, std::uint8_t value, std::uint8_t screen,
                              std::uint64_t sequence) {
    return rgba_frame(std::vector<std::uint8_t>(std::size_t(width) * height * 4, value), width, height, screen, sequence);
}

}  // namespace zanur::host::video::testing
