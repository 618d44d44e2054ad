#include "vexo-webrtc/webrtc_peer.hpp"

namespace zanur::webrtc {

std::optional<WebRtcPeer::Built> WebRtcPeer::build_rtc(std::string_view offer,
                                                       const std::vector<LocalCandidate>& candidates, Instant now,
                                                       RtcConnection::Options options) {
    const auto wait = options.connect_wait;
    auto stack = RtcConnection::accept_offer(offer, now, std::move(options));
    if (!stack.ok()) return std::nullopt;
    std::unique_ptr<WebRtcPeer> peer(new WebRtcPeer());
    peer->stack_ = std::move(stack).value();
    for (const auto& c : candidates) peer->stack_->add_local_candidate(c);  // a refused one is skipped
    peer->connect_deadline_ = now + wait;
    peer->next_timeout_ = now;
    peer->now_ = now;
    peer->stack_->create_channel({"rt", rt_channel_id, true, std::nullopt});
    peer->rt_id_ = rt_channel_id;
    peer->stack_->create_channel({"video", video_channel_id, false, std::uint16_t{0}});
    peer->video_id_ = video_channel_id;
    std::string answer = peer->stack_->answer();
    if (answer.find("m=application") == std::string::npos) return std::nullopt;
    peer->poll();
    return Built{std::move(peer), std::move(answer)};
}

void WebRtcPeer::close(CloseReason reason) {
    if (closed_) return;
    closed_ = true;
    stack_->disconnect();
    transmit_.clear();
    events_.push_back(PeerClosed{reason});
}

void WebRtcPeer::on_error(StackError e) {
    close(e == StackError::Dtls ? CloseReason::Dtls : e == StackError::Ice ? CloseReason::Ice : CloseReason::Protocol);
}

bool WebRtcPeer::handle_datagram(Instant now, const Endpoint& source, const Endpoint& destination,
                                 std::span<const std::uint8_t> bytes) {
    if (closed_ || !stack_->accepts(source, bytes)) return false;
    now_ = now;
    remote_ = source;
    auto r = stack_->handle_datagram(now, source, destination, bytes);
    if (!r.ok()) {
        on_error(r.error());
        return true;
    }
    poll();
    return true;
}

void WebRtcPeer::handle_timeout(Instant now) {
    if (closed_) return;
    now_ = now;
    if (!connected_ && now >= connect_deadline_) {
        close(!ice_connected_ ? CloseReason::Ice : !established_ ? CloseReason::Dtls : CloseReason::Timeout);
        return;
    }
    auto r = stack_->handle_timeout(now);
    if (!r.ok()) {
        on_error(r.error());
        return;
    }
    poll();
}

bool WebRtcPeer::add_remote_candidate(std::string_view text) {
    if (closed_ || remote_candidates_ >= max_remote_candidates) return false;
    if (text.size() >= 2 && text.starts_with("a=")) text.remove_prefix(2);
    const auto candidate = sdp::parse_candidate(text);
    if (!candidate) return false;
    ++remote_candidates_;
    stack_->add_remote_candidate(*candidate, now_);
    poll();
    return true;
}

bool WebRtcPeer::write(PeerChannel channel, std::span<const std::uint8_t> bytes) {
    const auto id = channel == PeerChannel::Rt ? rt_id_ : video_id_;
    if (!connected_ || closed_ || !id || !stack_->channel_open(*id)) return false;
    auto r = stack_->write(*id, bytes);
    if (!r.ok()) {
        on_error(r.error());
        return false;
    }
    poll();
    return *r;
}

void WebRtcPeer::close_silently() {
    closed_ = true;
    stack_->disconnect();
    transmit_.clear();
}

void WebRtcPeer::poll() {
    while (!closed_) {
        auto output = stack_->poll_output();
        if (!output) {
            next_timeout_ = connected_ ? now_ + std::chrono::seconds(1) : connect_deadline_;
            return;
        }
        if (auto* e = std::get_if<StackError>(&*output)) {
            on_error(*e);
            return;
        }
        if (auto* t = std::get_if<StackTransmit>(&*output)) {
            transmit_.push_back(std::move(t->datagram));
            continue;
        }
        if (auto* t = std::get_if<StackTimeout>(&*output)) {
            next_timeout_ = connected_ ? t->at : std::min(t->at, connect_deadline_);
            return;
        }
        auto& event = std::get<StackEvent>(*output);
        if (std::holds_alternative<StackEstablished>(event)) {
            established_ = true;
        } else if (std::holds_alternative<StackIceConnected>(event)) {
            ice_connected_ = true;
        } else if (auto* open = std::get_if<StackChannelOpen>(&event)) {
            if (open->id == rt_id_) rt_open_ = true;
            if (open->id == video_id_) video_open_ = true;
            if (rt_open_ && video_open_ && !connected_) {
                connected_ = true;
                events_.push_back(PeerConnected{remote_.value_or(Endpoint{})});
            }
        } else if (auto* data = std::get_if<StackChannelData>(&event)) {
            if (data->id == rt_id_) {
                events_.push_back(PeerRtData{std::move(data->data)});
            } else if (data->id == video_id_) {
                events_.push_back(PeerVideoData{std::move(data->data)});
            }
        } else if (auto* gone = std::get_if<StackChannelClosed>(&event)) {
            if (gone->id == rt_id_ || gone->id == video_id_) close(CloseReason::Lost);
        }
    }
}

std::optional<Datagram> WebRtcPeer::pop_transmit() {
    if (transmit_.empty()) return std::nullopt;
    Datagram d = std::move(transmit_.front());
    transmit_.pop_front();
    return d;
}

std::optional<PeerEvent> WebRtcPeer::pop_event() {
    if (events_.empty()) return std::nullopt;
    PeerEvent e = std::move(events_.front());
    events_.pop_front();
    return e;
}

std::size_t WebRtcPeer::video_buffered_amount() const {
    return video_id_ ? stack_->buffered_amount(*video_id_) : 0;
}

}  // namespace zanur::webrtc
