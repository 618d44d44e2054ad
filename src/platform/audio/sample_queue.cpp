#include "platform/audio/sample_queue.hpp"

#include <algorithm>

namespace zanur::audio {

void SampleQueue::push(std::span<const std::uint8_t> pcm, std::uint64_t missing_frames) {
    std::lock_guard g(mutex_);
    samples_.insert(samples_.end(), static_cast<std::size_t>(std::min<std::uint64_t>(missing_frames, SILENCE_LIMIT)),
                    std::int16_t{0});
    for (std::size_t i = 0; i + 1 < pcm.size(); i += 2)
        samples_.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(pcm[i] | (pcm[i + 1] << 8))));
    if (samples_.size() > LATENCY_CAP) samples_.erase(samples_.begin(), samples_.end() - TRIM_TARGET);
}

void SampleQueue::fill(std::span<std::int16_t> out, std::size_t frames) {
    frames = std::min(frames, out.size() / 2);
    std::size_t taken = 0;
    {
        std::lock_guard g(mutex_);
        if (!primed_ && samples_.size() >= PRIMING_THRESHOLD) primed_ = true;
        if (primed_) {
            taken = std::min(frames, samples_.size());
            for (std::size_t i = 0; i < taken; ++i) {
                out[2 * i] = out[2 * i + 1] = samples_.front();
                samples_.pop_front();
            }
            if (taken < frames) primed_ = false;
        }
    }
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(2 * taken),
              out.begin() + static_cast<std::ptrdiff_t>(2 * frames), std::int16_t{0});
}

std::size_t SampleQueue::size() const {
    std::lock_guard g(mutex_);
    return samples_.size();
}

bool SampleQueue::primed() const {
    std::lock_guard g(mutex_);
    return primed_;
}

}  // namespace zanur::audio
