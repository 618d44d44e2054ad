#include "host/sound/forwarder.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "common/log.hpp"

namespace zanur::host::sound {

namespace {

using Instant = std::chrono::steady_clock::time_point;

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t micros_between(Instant from, Instant to) {
    if (to <= from) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(to - from).count());
}

// The forwarder's state across capture instances.
class Forwarder {
public:
    Forwarder(const std::atomic<bool>& stop, RetryPolicy policy, std::chrono::milliseconds long_retry,
              mpsc<SoundChunk>::Sender& out, const ForwarderWorld& world)
        : stop_(stop), policy_(policy), long_retry_(long_retry), out_(out), world_(world), t0_(world.now()) {}

    ForwarderEnd run(std::unique_ptr<LoopbackCapture> capture) {
        capture_ = std::move(capture);
        for (;;) {
            begin_instance();
            if (auto end = forward()) return *end;
            if (auto end = slow_retries()) return *end;
        }
    }

private:
    void begin_instance() {
        t_first_ = t_instance_ = world_.now();
        offset_us_ = instance_max_us_ = 0;
        attempts_ = 0;
        recovering_ = false;
    }

    // Forwards chunks and makes the quick restarts; returns nothing when they are used up.
    std::optional<ForwarderEnd> forward() {
        for (;;) {
            if (stop_.load()) return ForwarderEnd::Stopped;
            auto got = capture_->receive(STOP_POLL);
            if (std::holds_alternative<audio::TimedOut>(got)) continue;
            if (auto* chunk = std::get_if<audio::SoundPacket>(&got)) {
                if (send(std::move(*chunk)) == ForwarderEnd::Closed) return ForwarderEnd::Closed;
                continue;
            }
            // The capture was lost.
            if (!(recovering_ && world_.now() - t_instance_ < policy_.settle_time)) {
                attempts_ = 0;
                world_.log(log::in_language("son système : capture interrompue (périphérique perdu ?), relance",
                                            "system sound: capture cut (device lost?), restarting"));
            }
            for (;;) {
                if (attempts_ >= policy_.max_attempts) {
                    world_.log(std::string(log::in_language("son système : capture abandonnée après ",
                                                            "system sound: capture given up after ")) +
                               std::to_string(attempts_) + std::string(log::in_language(" tentatives : ", " attempts: ")) +
                               last_error_);
                    return std::nullopt;
                }
                if (!sleep_watching(policy_.retry_delay)) return ForwarderEnd::Stopped;
                ++attempts_;
                auto opened = world_.open();
                if (!opened) {
                    last_error_ = opened.error().text();
                    continue;
                }
                capture_ = std::move(opened).value();
                const Instant now = world_.now();
                t_instance_ = now;
                offset_us_ = std::max(instance_max_us_, micros_between(t_first_, now));
                recovering_ = true;
                break;
            }
        }
    }

    std::optional<ForwarderEnd> send(audio::SoundPacket chunk) {
        if (recovering_) {
            world_.log(log::in_language("son système : capture rétablie", "system sound: capture back"));
            attempts_ = 0;
        }
        instance_max_us_ = std::max(instance_max_us_, add_saturating(chunk.timestamp_us, offset_us_));
        last_out_us_ = std::max(last_out_us_, add_saturating(base_us_, instance_max_us_));
        chunk.timestamp_us = last_out_us_;
        auto sent = out_.try_send(std::move(chunk));
        // A full channel drops the chunk: the session is never waited for.
        if (!sent && sent.error() == SendError::closed) return ForwarderEnd::Closed;
        recovering_ = false;
        return std::nullopt;
    }

    // After the quick restarts: one try every `long_retry`, silently, until a capture opens.
    std::optional<ForwarderEnd> slow_retries() {
        world_.log(std::string(log::in_language("son système : nouvel essai toutes les ", "system sound: trying again every ")) +
                   std::to_string(std::chrono::duration_cast<std::chrono::seconds>(long_retry_).count()) +
                   std::string(log::in_language(" s tant que le contrôleur demande le son",
                                                " s while the controller asks for sound")));
        for (;;) {
            if (!sleep_watching(long_retry_)) return ForwarderEnd::Stopped;
            auto opened = world_.open();
            if (!opened) continue;
            world_.log(log::in_language("son système : capture retrouvée", "system sound: capture found again"));
            capture_ = std::move(opened).value();
            base_us_ = std::max(last_out_us_, micros_between(t0_, world_.now()));
            return std::nullopt;
        }
    }

    // Sleeps `total` in steps of at most STOP_POLL; false as soon as the stop flag is set.
    bool sleep_watching(std::chrono::milliseconds total) {
        for (auto left = total; left.count() > 0;) {
            if (stop_.load()) return false;
            const auto step = std::min(left, std::chrono::milliseconds(STOP_POLL));
            world_.sleep(step);
            left -= step;
        }
        return !stop_.load();
    }

    const std::atomic<bool>& stop_;
    const RetryPolicy policy_;
    const std::chrono::milliseconds long_retry_;
    mpsc<SoundChunk>::Sender& out_;
    const ForwarderWorld& world_;
    const Instant t0_;

    std::unique_ptr<LoopbackCapture> capture_;
    std::uint64_t base_us_ = 0;
    std::uint64_t last_out_us_ = 0;
    Instant t_first_{};     // the instance's first opening
    Instant t_instance_{};  // the instance's latest opening
    std::uint64_t offset_us_ = 0;
    std::uint64_t instance_max_us_ = 0;
    std::uint32_t attempts_ = 0;
    bool recovering_ = false;
    std::string last_error_;
};

}  // namespace

ForwarderWorld system_world(LoopbackOpener open) {
    ForwarderWorld w;
    w.open = std::move(open);
    w.now = [] { return std::chrono::steady_clock::now(); };
    w.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    w.log = [](std::string_view text) { log::line(text); };
    return w;
}

ForwarderEnd run_system_sound_capture(std::unique_ptr<LoopbackCapture> capture, const std::atomic<bool>& stop,
                                      RetryPolicy policy, std::chrono::milliseconds long_retry,
                                      mpsc<SoundChunk>::Sender& out, const ForwarderWorld& world) {
    Forwarder forwarder(stop, policy, long_retry, out, world);
    return forwarder.run(std::move(capture));
}

}  // namespace zanur::host::sound
