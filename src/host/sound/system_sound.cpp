#include "host/sound/system_sound.hpp"

#include <system_error>
#include <thread>

#include "common/thread_name.hpp"

namespace zanur::host::sound {

ForwarderStop& ForwarderStop::operator=(ForwarderStop&& o) noexcept {
    if (this != &o) {
        if (flag_) flag_->store(true);
        flag_ = std::move(o.flag_);
    }
    return *this;
}

ForwarderStop::~ForwarderStop() {
    if (flag_) flag_->store(true);
}

Result<SystemSoundHandle, std::string> start_system_sound(const LoopbackOpener& open) {
    return start_system_sound(system_world(open), RetryPolicy{}, LONG_RETRY);
}

Result<SystemSoundHandle, std::string> start_system_sound(ForwarderWorld world, RetryPolicy policy,
                                                          std::chrono::milliseconds long_retry) {
    if (!world.open) return err(platform::PlatformError::unsupported().text());
    auto capture = world.open();
    if (!capture) return err(capture.error().text());
    auto [tx, rx] = mpsc<SoundChunk>::bounded(SOUND_CHANNEL_PLACES);
    auto flag = std::make_shared<std::atomic<bool>>(false);
    try {
        // Detached: the thread owns the capture, the sender and its world, and ends by itself
        // once the flag is set or the receiver is gone.
        start_named_thread("zanur-audio-fwd", [capture = std::move(capture).value(), tx = std::move(tx), flag,
                                              world = std::move(world), policy, long_retry]() mutable {
            (void)run_system_sound_capture(std::move(capture), *flag, policy, long_retry, tx, world);
        }).detach();
    } catch (const std::system_error& e) {
        return err(std::string(e.what()));
    }
    return SystemSoundHandle{std::move(rx), ForwarderStop(std::move(flag))};
}

}  // namespace zanur::host::sound
