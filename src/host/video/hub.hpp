// The host's one video hub: every peer session that wants the screen as video joins it with
// what its controller decodes and what its rate control allows. The hub chooses one codec and
// one set of encoder settings for all of them, runs one encode session (an encoder thread per
// display) and renegotiates whenever a peer joins, changes or leaves.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/video/encoder_probe.hpp"
#include "host/video/encoder_worker.hpp"
#include "host/video/output_queue.hpp"
#include "host/video/settings.hpp"

namespace zanur::host::video {

// Values the engine sets; negotiation reads only `blocked`: codec id → µs since the hub's
// start before which that codec is avoided.
struct CodecPolicy {
    std::mutex lock;
    std::int64_t base_bitrate = 5'000'000;
    double quality_floor = 20.0;
    std::uint32_t window = 15;
    std::int64_t max_bitrate = 30'000'000;
    std::uint64_t block_for_us = 600'000'000;
    std::map<std::string, std::uint64_t> blocked;
};

enum class Outcome : std::uint8_t { Updated = 0, Created = 1, Stopped = 2 };

struct HubOptions {
    std::chrono::steady_clock::duration layer_hold = std::chrono::seconds(10);
    std::function<Instant()> clock = [] { return Clock::now(); };
};

// The codec for peers listing `peer_codecs` (one list per peer, in key order): the first one
// every peer decodes, preferring codecs not blocked at `now_us`, with fall-backs to what most
// peers decode; empty when none.
std::string choose_codec(std::span<const std::string> host_codecs, const std::map<std::string, std::uint64_t>& blocked,
                         std::span<const std::vector<std::string>> peer_codecs, std::uint64_t now_us);

class VideoHub;

// A joined peer's hold on the hub; dropping it leaves.
class VideoHandle {
public:
    VideoHandle(std::shared_ptr<VideoHub> hub, SubscriberPtr subscriber, std::uint64_t key, EncoderSettings settings,
                Outcome outcome);
    ~VideoHandle();
    VideoHandle(const VideoHandle&) = delete;
    VideoHandle& operator=(const VideoHandle&) = delete;

    struct Update {
        EncoderSettings settings;
        Outcome outcome = Outcome::Stopped;
    };
    Update update(const PeerVideoParams& params);
    const SubscriberPtr& subscriber() const { return subscriber_; }
    const EncoderSettings& settings() const { return settings_; }
    Outcome outcome() const { return outcome_; }
    VideoHub& hub() const { return *hub_; }

private:
    std::shared_ptr<VideoHub> hub_;
    SubscriberPtr subscriber_;
    std::uint64_t key_;
    EncoderSettings settings_;
    Outcome outcome_;
};

class VideoHub : public std::enable_shared_from_this<VideoHub> {
public:
    VideoHub(std::shared_ptr<EncoderFactory> factory, std::vector<std::string> host_codecs,
             std::shared_ptr<CodecPolicy> policy, Instant start, HubOptions options);
    ~VideoHub();

    // Joins (or rejoins) the peer; none when it is not served (its codecs miss the choice).
    std::unique_ptr<VideoHandle> join(std::uint64_t key, const PeerVideoParams& params);
    // Hands a captured frame to its display's encoder (once per frame record).
    void submit_frame(const capture::FramePtr& frame, std::uint64_t capture_time_us);
    // A keyframe on every display, or on one.
    void request_keyframe(std::optional<std::uint8_t> display = std::nullopt);
    // The settings in force, none without an encode session.
    std::optional<EncoderSettings> current_settings() const;
    const std::vector<std::string>& host_codecs() const { return host_codecs_; }
    Instant start() const { return start_; }

private:
    friend class VideoHandle;
    struct PeerEntry {
        PeerVideoParams params;
        SubscriberPtr subscriber;
    };
    struct EncodeSession {
        std::vector<std::optional<EncoderSender>> slots;
        EncoderSettings settings;
        std::shared_ptr<SessionShared> shared;
        ~EncodeSession();
    };
    VideoHandle::Update update_peer(std::uint64_t key, const PeerVideoParams& params);
    // Removes the peer and negotiates again for the others.
    void drop_subscriber(std::uint64_t key);
    Outcome negotiate();  // lock held
    void send_settings(const EncoderSettings& next);
    bool serves(const PeerVideoParams& params) const;

    std::shared_ptr<EncoderFactory> factory_;
    std::vector<std::string> host_codecs_;
    std::shared_ptr<CodecPolicy> policy_;
    Instant start_;
    HubOptions options_;
    mutable std::mutex lock_;
    std::optional<EncodeSession> session_;
    std::optional<Instant> layer_drop_since_;
    std::map<std::uint64_t, PeerEntry> peers_;
    std::map<std::uint8_t, capture::FramePtr> latest_frames_;
};

// The hub for the host's codec list (CodecId bytes, in order of preference).
std::shared_ptr<VideoHub> start_pipeline(std::shared_ptr<EncoderFactory> factory,
                                         std::span<const std::uint8_t> host_codecs, std::shared_ptr<CodecPolicy> policy,
                                         Instant start, HubOptions options = {});

}  // namespace zanur::host::video
