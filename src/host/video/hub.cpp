#include "host/video/hub.hpp"

#include <algorithm>
#include <limits>

#include "common/log.hpp"
#include "ratectl/video_budget.hpp"
#include "video-encode/codec_id.hpp"

namespace zanur::host::video {

namespace {

constexpr std::string_view H264 = "h264-420";
constexpr std::int64_t OVERLAY_MIN_REFRESH = 1'500'000;

bool lists(const std::vector<std::string>& codecs, std::string_view codec) {
    return std::find(codecs.begin(), codecs.end(), codec) != codecs.end();
}

bool all_list(std::span<const std::vector<std::string>> peers, std::string_view codec) {
    return std::all_of(peers.begin(), peers.end(), [&](const auto& p) { return lists(p, codec); });
}

// The first codec of `candidates` that every peer lists, or empty.
std::string first_common(std::span<const std::string> candidates, std::span<const std::vector<std::string>> peers) {
    for (const auto& c : candidates)
        if (all_list(peers, c)) return c;
    return {};
}

}  // namespace

std::string choose_codec(std::span<const std::string> host_codecs, const std::map<std::string, std::uint64_t>& blocked,
                         std::span<const std::vector<std::string>> peer_codecs, std::uint64_t now_us) {
    if (peer_codecs.empty()) return {};
    std::vector<std::string> available;
    for (const auto& c : host_codecs) {
        const auto b = blocked.find(c);
        if (b == blocked.end() || b->second <= now_us) available.push_back(c);
    }
    if (auto c = first_common(available, peer_codecs); !c.empty()) return c;
    if (auto c = first_common(host_codecs, peer_codecs); !c.empty()) return c;
    const bool host_h264 = std::find(host_codecs.begin(), host_codecs.end(), H264) != host_codecs.end();
    std::vector<std::vector<std::string>> h264_peers;
    for (const auto& p : peer_codecs)
        if (lists(p, H264)) h264_peers.push_back(p);
    if (host_h264 && !h264_peers.empty()) {
        if (auto c = first_common(available, h264_peers); !c.empty()) return c;
        return first_common(host_codecs, h264_peers);
    }
    std::string best;
    std::size_t best_count = 0;
    for (const auto& c : host_codecs) {
        const auto n = std::size_t(std::count_if(peer_codecs.begin(), peer_codecs.end(), [&](const auto& p) { return lists(p, c); }));
        if (n > best_count) {
            best = c;
            best_count = n;
        }
    }
    return best;
}

VideoHandle::VideoHandle(std::shared_ptr<VideoHub> hub, SubscriberPtr subscriber, std::uint64_t key,
                         EncoderSettings settings, Outcome outcome)
    : hub_(std::move(hub)), subscriber_(std::move(subscriber)), key_(key), settings_(settings), outcome_(outcome) {}

VideoHandle::~VideoHandle() { hub_->drop_subscriber(key_); }

VideoHandle::Update VideoHandle::update(const PeerVideoParams& params) {
    auto u = hub_->update_peer(key_, params);
    if (u.outcome != Outcome::Stopped) settings_ = u.settings;
    outcome_ = u.outcome;
    return u;
}

VideoHub::EncodeSession::~EncodeSession() {
    for (auto& slot : slots)
        if (slot) (void)slot->send(EncoderMessage::stop());
}

VideoHub::VideoHub(std::shared_ptr<EncoderFactory> factory, std::vector<std::string> host_codecs,
                   std::shared_ptr<CodecPolicy> policy, Instant start, HubOptions options)
    : factory_(std::move(factory)),
      host_codecs_(std::move(host_codecs)),
      policy_(std::move(policy)),
      start_(start),
      options_(std::move(options)) {}

VideoHub::~VideoHub() = default;

bool VideoHub::serves(const PeerVideoParams& params) const {
    return session_ && lists(params.codecs, video_encode::id_string(video_encode::CodecId(session_->settings.codec)));
}

std::unique_ptr<VideoHandle> VideoHub::join(std::uint64_t key, const PeerVideoParams& params) {
    std::lock_guard guard(lock_);
    auto subscriber = std::make_shared<VideoSubscriber>();
    peers_[key] = PeerEntry{params, subscriber};
    if (session_) session_->shared->add(subscriber);
    const Outcome outcome = negotiate();
    if (session_ && serves(params)) {
        session_->shared->add(subscriber);
        return std::make_unique<VideoHandle>(shared_from_this(), subscriber, key, session_->settings, outcome);
    }
    peers_.erase(key);
    if (session_) session_->shared->remove(subscriber);
    negotiate();
    return nullptr;
}

VideoHandle::Update VideoHub::update_peer(std::uint64_t key, const PeerVideoParams& params) {
    std::lock_guard guard(lock_);
    auto entry = peers_.find(key);
    if (entry != peers_.end() && entry->second.params == params && session_)
        return {session_->settings, serves(params) ? Outcome::Updated : Outcome::Stopped};
    if (entry != peers_.end()) entry->second.params = params;
    const Outcome outcome = negotiate();
    entry = peers_.find(key);
    if (session_ && entry != peers_.end() && serves(entry->second.params)) return {session_->settings, outcome};
    return {EncoderSettings{}, Outcome::Stopped};
}

void VideoHub::drop_subscriber(std::uint64_t key) {
    std::lock_guard guard(lock_);
    auto entry = peers_.find(key);
    if (entry == peers_.end()) return;
    auto removed = std::move(entry->second);
    peers_.erase(entry);
    if (session_) session_->shared->remove(removed.subscriber);
    negotiate();
}

Outcome VideoHub::negotiate() {
    const Instant now = options_.clock();
    const std::uint64_t now_us =
        now <= start_ ? 0 : std::uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(now - start_).count());
    std::vector<std::vector<std::string>> lists_in_order;
    for (const auto& [key, entry] : peers_) lists_in_order.push_back(entry.params.codecs);
    std::string chosen;
    {
        std::lock_guard policy_guard(policy_->lock);
        chosen = choose_codec(host_codecs_, policy_->blocked, lists_in_order, now_us);
    }
    const auto codec = video_encode::parse_codec_id(chosen);
    const auto stop = [&] {
        session_.reset();
        latest_frames_.clear();
        layer_drop_since_.reset();
        return Outcome::Stopped;
    };
    if (!codec) return stop();
    std::vector<const PeerVideoParams*> served;
    for (const auto& [key, entry] : peers_)
        if (lists(entry.params.codecs, chosen)) served.push_back(&entry.params);
    std::vector<std::int64_t> targets, rates;
    std::int64_t refresh = std::numeric_limits<std::int64_t>::max();
    for (const auto* p : served) {
        targets.push_back(p->target_bitrate);
        rates.push_back(std::int64_t(p->frame_rate));
        refresh = std::min(refresh, p->refresh_bitrate);
    }
    const auto target = ratectl::bounded_max_i64(targets);
    if (!target || *target <= 0) return stop();
    EncoderSettings next;
    next.target_bitrate = *target;
    next.refresh_bitrate = std::max<std::int64_t>(0, refresh);
    const auto fps = ratectl::bounded_max_i64(rates);
    next.frame_rate = (!fps || *fps < 2 || *fps > std::int64_t(UINT32_MAX)) ? 1 : std::uint32_t(*fps);
    next.codec = std::uint8_t(*codec);
    if (*codec == video_encode::CodecId::h264_420) {
        next.track_tiles = std::any_of(served.begin(), served.end(), [](const auto* p) { return p->tile_overlay; });
        next.overlay_refresh = std::all_of(served.begin(), served.end(), [](const auto* p) {
            return p->tile_overlay && p->refresh_bitrate >= OVERLAY_MIN_REFRESH;
        });
        next.temporal_layers = served.size() >= 2 ? 2 : 1;
    }
    if (session_ && session_->settings.codec == next.codec && next.temporal_layers < session_->settings.temporal_layers) {
        if (!layer_drop_since_) {
            layer_drop_since_ = now;
            next.temporal_layers = session_->settings.temporal_layers;
        } else if (now - *layer_drop_since_ >= options_.layer_hold) {
            layer_drop_since_.reset();
        } else {
            next.temporal_layers = session_->settings.temporal_layers;
        }
    } else {
        layer_drop_since_.reset();
    }
    if (!session_) {
        session_.emplace();
        session_->settings = next;
        session_->shared = std::make_shared<SessionShared>();
        for (const auto& [key, entry] : peers_) session_->shared->add(entry.subscriber);
        latest_frames_.clear();
        return Outcome::Created;
    }
    const auto& old = session_->settings;
    if (old.codec != next.codec)
        log::line(std::string(log::in_language("codec vidéo ", "video codec ")) +
                  std::string(video_encode::id_string(video_encode::CodecId(old.codec))) + " → " + chosen);
    else if (old.temporal_layers != next.temporal_layers)
        log::line(std::string(log::in_language("vidéo ", "video ")) + chosen + std::string(log::in_language(" : ", ": ")) +
                  std::to_string(old.temporal_layers) + " → " + std::to_string(next.temporal_layers) +
                  std::string(log::in_language(" couche(s) temporelle(s)", " temporal layer(s)")));
    send_settings(next);
    return Outcome::Updated;
}

void VideoHub::send_settings(const EncoderSettings& next) {
    if (session_->settings == next) return;
    if (session_->settings.temporal_layers != next.temporal_layers)
        for (std::size_t d = 0; d < session_->slots.size(); ++d)
            if (session_->slots[d]) session_->shared->mark_keyframe_pending(std::uint8_t(d));
    session_->settings = next;
    for (auto& slot : session_->slots)
        if (slot) (void)slot->send(EncoderMessage::new_settings(next));
}

void VideoHub::submit_frame(const capture::FramePtr& frame, std::uint64_t capture_time_us) {
    std::lock_guard guard(lock_);
    if (layer_drop_since_ && options_.clock() - *layer_drop_since_ >= options_.layer_hold) negotiate();
    if (!session_) return;
    const std::uint8_t display = frame->screen();
    auto& latest = latest_frames_[display];
    if (latest == frame) return;
    latest = frame;
    if (session_->slots.size() < std::size_t(display) + 1) session_->slots.resize(std::size_t(display) + 1);
    auto& slot = session_->slots[display];
    if (!slot) slot = spawn_encoder(WorkerSetup{display, start_, session_->settings, factory_, session_->shared});
    (void)slot->send(EncoderMessage::new_frame(frame, capture_time_us));
}

void VideoHub::request_keyframe(std::optional<std::uint8_t> display) {
    std::lock_guard guard(lock_);
    if (!session_) return;
    for (std::size_t d = 0; d < session_->slots.size(); ++d) {
        if (!session_->slots[d] || (display && *display != d)) continue;
        if (session_->shared->mark_keyframe_pending(std::uint8_t(d))) (void)session_->slots[d]->send(EncoderMessage::keyframe());
    }
}

std::optional<EncoderSettings> VideoHub::current_settings() const {
    std::lock_guard guard(lock_);
    if (!session_) return std::nullopt;
    return session_->settings;
}

std::shared_ptr<VideoHub> start_pipeline(std::shared_ptr<EncoderFactory> factory,
                                         std::span<const std::uint8_t> host_codecs, std::shared_ptr<CodecPolicy> policy,
                                         Instant start, HubOptions options) {
    std::vector<std::string> texts;
    for (auto id : host_codecs) texts.emplace_back(codec_text(id));
    return std::make_shared<VideoHub>(std::move(factory), std::move(texts), std::move(policy), start, std::move(options));
}

}  // namespace zanur::host::video
