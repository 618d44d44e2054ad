#include "platform/sim/sound.hpp"

namespace zanur::sim {

namespace {

using audio::AudioFailure;

class OutputDevice final : public audio::OutputDevice {
public:
    OutputDevice(std::shared_ptr<SimSound> s, std::uint64_t life)
        : s_(std::move(s)), frames_(s_->buffer_frames), scratch_(2 * static_cast<std::size_t>(frames_)),
          passes_left_(life) {}
    std::uint32_t buffer_frames() const override { return frames_; }
    std::optional<std::uint32_t> padding() override {
        std::lock_guard g(s_->lock);
        if (passes_left_ == 0) return std::nullopt;
        --passes_left_;
        return s_->padding;
    }
    std::int16_t* get_buffer(std::uint32_t frames) override {
        return 2 * static_cast<std::size_t>(frames) <= scratch_.size() ? scratch_.data() : nullptr;
    }
    bool release_buffer(std::uint32_t frames) override {
        std::lock_guard g(s_->lock);
        s_->played.insert(s_->played.end(), scratch_.begin(), scratch_.begin() + 2 * static_cast<std::ptrdiff_t>(frames));
        s_->changed.notify_all();
        return true;
    }
    void stop() override {
        std::lock_guard g(s_->lock);
        ++s_->stops;
        s_->changed.notify_all();
    }

private:
    std::shared_ptr<SimSound> s_;
    std::uint32_t frames_;
    std::vector<std::int16_t> scratch_;
    std::uint64_t passes_left_;
};

class OutputSystem final : public audio::OutputSystem {
public:
    explicit OutputSystem(std::shared_ptr<SimSound> s) : s_(std::move(s)) {}
    Result<std::unique_ptr<audio::OutputDevice>, AudioFailure> open_default() override {
        std::lock_guard g(s_->lock);
        ++s_->open_attempts;
        s_->open_times.push_back(s_->clock_ms);
        s_->default_changed = false;
        s_->changed.notify_all();
        std::optional<AudioFailure> failure;
        if (!s_->open_script.empty()) {
            failure = s_->open_script.front();
            s_->open_script.pop_front();
        }
        if (failure) return err(*failure);
        std::uint64_t life = UINT64_MAX;
        if (!s_->device_lives.empty()) {
            life = s_->device_lives.front();
            s_->device_lives.pop_front();
        }
        return std::unique_ptr<audio::OutputDevice>(std::make_unique<OutputDevice>(s_, life));
    }
    bool take_device_changed() override {
        std::lock_guard g(s_->lock);
        return std::exchange(s_->default_changed, false);
    }

private:
    std::shared_ptr<SimSound> s_;
};

class CaptureSource final : public audio::CaptureSource {
public:
    CaptureSource(std::shared_ptr<SimSound> s) : s_(std::move(s)) {}
    Result<std::optional<audio::CapturedBuffer>, AudioFailure> next_packet() override {
        std::lock_guard g(s_->lock);
        ++s_->capture_polls;
        s_->changed.notify_all();
        if (s_->to_capture.empty()) {
            if (s_->fail_when_drained) return err(AudioFailure{"capture", "périphérique retiré"});
            return std::optional<audio::CapturedBuffer>{};
        }
        current_ = std::move(s_->to_capture.front());
        s_->to_capture.pop_front();
        s_->changed.notify_all();
        audio::CapturedBuffer b;
        b.frames = current_.frames;
        b.silent = current_.silent;
        b.data = current_.pcm.empty() ? nullptr : current_.pcm.data();
        return std::optional<audio::CapturedBuffer>(b);
    }
    void release(std::uint32_t) override {}
    void wait(std::chrono::milliseconds) override {
        std::unique_lock g(s_->lock);
        s_->changed.wait_for(g, std::chrono::milliseconds(10), [&] { return !s_->to_capture.empty(); });
    }
    void stop() override {}

private:
    std::shared_ptr<SimSound> s_;
    SimCapturePacket current_;
};

class CaptureSystem final : public audio::CaptureSystem {
public:
    explicit CaptureSystem(std::shared_ptr<SimSound> s) : s_(std::move(s)) {}
    Result<std::unique_ptr<audio::CaptureSource>, AudioFailure> open_process_loopback() override {
        std::lock_guard g(s_->lock);
        if (!s_->process_loopback_available)
            return err(AudioFailure{"activation par processus", "0x80004001"});
        return std::unique_ptr<audio::CaptureSource>(std::make_unique<CaptureSource>(s_));
    }
    Result<std::unique_ptr<audio::CaptureSource>, AudioFailure> open_endpoint_loopback() override {
        std::lock_guard g(s_->lock);
        if (s_->endpoint_failure) return err(*s_->endpoint_failure);
        return std::unique_ptr<audio::CaptureSource>(std::make_unique<CaptureSource>(s_));
    }

private:
    std::shared_ptr<SimSound> s_;
};

}  // namespace

audio::OutputSystemFactory output_system_factory(std::shared_ptr<SimSound> sound) {
    return [sound]() -> Result<std::unique_ptr<audio::OutputSystem>, AudioFailure> {
        {
            std::lock_guard g(sound->lock);
            if (sound->enumerator_failure) return err(*sound->enumerator_failure);
        }
        return std::unique_ptr<audio::OutputSystem>(std::make_unique<OutputSystem>(sound));
    };
}

audio::CaptureSystemFactory capture_system_factory(std::shared_ptr<SimSound> sound) {
    return [sound]() -> Result<std::unique_ptr<audio::CaptureSystem>, AudioFailure> {
        return std::unique_ptr<audio::CaptureSystem>(std::make_unique<CaptureSystem>(sound));
    };
}

}  // namespace zanur::sim
