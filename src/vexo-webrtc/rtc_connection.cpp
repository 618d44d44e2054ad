#include "vexo-webrtc/rtc_connection.hpp"

#include <algorithm>

#include <openssl/rand.h>

#include "vexo-webrtc/dtls_transport.hpp"
#include "vexo-webrtc/sctp_association.hpp"

namespace zanur::webrtc {
namespace {

std::string random_text(std::size_t length) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<std::uint8_t> bytes(length);
    if (RAND_bytes(bytes.data(), static_cast<int>(length)) != 1) return {};
    std::string text;
    for (auto b : bytes) text += alphabet[b & 63];
    return text;
}

bool looks_like_dtls(std::span<const std::uint8_t> bytes) {
    return !bytes.empty() && bytes[0] >= 20 && bytes[0] <= 63;
}

// RFC 8445 priorities: type preference (host 126, server-reflexive 100), one component.
std::uint32_t candidate_priority(bool host, std::size_t index) {
    const std::uint32_t type = host ? 126 : 100;
    const std::uint32_t local = 65535 - static_cast<std::uint32_t>(std::min<std::size_t>(index, 65535));
    return (type << 24) | (local << 8) | 255;
}

}  // namespace

RtcConnection::~RtcConnection() = default;

Result<std::unique_ptr<RtcConnection>, std::string> RtcConnection::accept_offer(std::string_view offer_text,
                                                                                Instant now, Options options) {
    auto offer = sdp::parse_offer(offer_text);
    if (!offer) return err(std::string("unreadable offer"));
    if (!offer->application) return err(std::string("the offer has no data-channel section"));
    if (offer->setup == "passive") return err(std::string("the offer wants us to be the DTLS client"));
    std::unique_ptr<RtcConnection> c(new RtcConnection());
    c->offer_ = std::move(*offer);
    if (options.certificate) {
        c->certificate_ = std::move(*options.certificate);
    } else {
        auto made = generate_certificate();
        if (!made) return err(std::string("no certificate"));
        c->certificate_ = std::move(*made);
    }
    c->fingerprint_ = certificate_fingerprint(c->certificate_.certificate_der);
    c->local_credentials_ = {random_text(8), random_text(24)};
    if (c->local_credentials_.ufrag.empty() || c->local_credentials_.pwd.empty()) {
        return err(std::string("no random source"));
    }
    RAND_bytes(reinterpret_cast<unsigned char*>(&c->tie_breaker_), sizeof c->tie_breaker_);
    c->ice_timings_ = options.ice;
    // We answer "passive": the far side starts the DTLS handshake once its checks succeed.
    auto dtls = DtlsTransport::create(c->certificate_, DtlsRole::Server,
                                      {c->offer_.fingerprint_algorithm, c->offer_.fingerprint});
    if (!dtls.ok()) return err(dtls.error());
    c->dtls_ = std::move(dtls).value();
    (void)now;
    return c;
}

bool RtcConnection::add_local_candidate(const LocalCandidate& candidate) {
    if (ice_) return false;
    if (candidate.address.port() == 0) return false;
    local_candidates_.push_back(candidate);
    const Endpoint base = candidate.base.value_or(candidate.address);
    if (std::find(local_bases_.begin(), local_bases_.end(), base) == local_bases_.end()) local_bases_.push_back(base);
    return true;
}

std::string RtcConnection::answer() {
    if (!ice_) {
        ice_ = std::make_unique<IceAgent>(local_credentials_, IceCredentials{offer_.ice_ufrag, offer_.ice_pwd},
                                          local_bases_, tie_breaker_, ice_timings_);
    }
    sdp::AnswerParams params;
    params.ice_ufrag = local_credentials_.ufrag;
    params.ice_pwd = local_credentials_.pwd;
    params.fingerprint = fingerprint_;
    params.setup = "passive";
    params.sctp_port = 5000;
    params.max_message_size = 262144;
    params.session_id = tie_breaker_ >> 2;
    for (std::size_t i = 0; i < local_candidates_.size(); ++i) {
        const auto& c = local_candidates_[i];
        params.candidates.push_back({c.base ? "srflx" : "host", c.address, c.base,
                                     candidate_priority(!c.base, i), std::to_string(i + 1)});
    }
    return sdp::write_answer(offer_, params);
}

void RtcConnection::add_remote_candidate(const sdp::Candidate& candidate, Instant now) {
    if (!ice_ || disconnected_) return;
    last_now_ = now;
    ice_->add_remote_candidate(candidate, now);
    pump(now);
}

void RtcConnection::create_channel(const ChannelConfig& config) { channels_.push_back(config); }

bool RtcConnection::accepts(const Endpoint& source, std::span<const std::uint8_t> bytes) const {
    if (disconnected_ || !ice_) return false;
    if (stun::looks_like_stun(bytes)) return true;  // the agent checks credentials itself
    return looks_like_dtls(bytes) &&
           std::find(known_remotes_.begin(), known_remotes_.end(), source) != known_remotes_.end();
}

Result<void, StackError> RtcConnection::handle_datagram(Instant now, const Endpoint& source,
                                                        const Endpoint& destination,
                                                        std::span<const std::uint8_t> bytes) {
    if (disconnected_ || !ice_) return {};
    last_now_ = now;
    if (stun::looks_like_stun(bytes)) {
        if (ice_->handle_stun(bytes, source, destination, now) &&
            std::find(known_remotes_.begin(), known_remotes_.end(), source) == known_remotes_.end()) {
            known_remotes_.push_back(source);
        }
    } else if (looks_like_dtls(bytes)) {
        last_dtls_source_ = source;
        last_dtls_destination_ = destination;
        dtls_->handle_datagram(bytes);
    }
    pump(now);
    return check_errors();
}

Result<void, StackError> RtcConnection::handle_timeout(Instant now) {
    if (disconnected_ || !ice_) return {};
    last_now_ = now;
    ice_->handle_timeout(now);
    if (auto in = dtls_->timeout_in(); in && in->count() == 0) dtls_->handle_timeout();
    if (sctp_ && now >= next_sctp_tick_) {
        sctp_->handle_timers(now);
        next_sctp_tick_ = now + SctpAssociation::tick;
    }
    pump(now);
    return check_errors();
}

std::optional<Endpoint> RtcConnection::dtls_destination() const {
    if (auto selected = ice_->selected_remote()) return selected;
    return last_dtls_source_;
}

void RtcConnection::pump(Instant now) {
    if (!ice_connected_ && ice_->state() == IceState::Connected) {
        ice_connected_ = true;
        outputs_.push_back(StackEvent{StackIceConnected{}});
    }
    if (!established_ && dtls_->established()) {
        established_ = true;
        outputs_.push_back(StackEvent{StackEstablished{}});
        sctp_ = std::make_unique<SctpAssociation>(5000, offer_.sctp_port);
        sctp_->connect();
        sctp_->handle_timers(now);
        next_sctp_tick_ = now + SctpAssociation::tick;
    }
    // SCTP packets into DTLS, DTLS application data into SCTP, until both are quiet.
    for (bool moved = true; moved && sctp_;) {
        moved = false;
        while (auto packet = sctp_->pop_packet()) {
            dtls_->send(*packet);
            moved = true;
        }
        while (auto data = dtls_->pop_application_data()) {
            sctp_->handle_packet(*data);
            moved = true;
        }
    }
    if (sctp_) {
        while (auto event = sctp_->pop_event()) {
            if (std::holds_alternative<SctpUp>(*event)) {
                for (const auto& ch : channels_) {
                    open_channels_.push_back(ch.id);
                    outputs_.push_back(StackEvent{StackChannelOpen{ch.id}});
                }
            } else if (std::holds_alternative<SctpDown>(*event)) {
                if (!sctp_down_) {
                    sctp_down_ = true;
                    for (auto id : open_channels_) outputs_.push_back(StackEvent{StackChannelClosed{id}});
                    open_channels_.clear();
                }
            } else if (auto* closed = std::get_if<SctpStreamClosed>(&*event)) {
                const auto it = std::find(open_channels_.begin(), open_channels_.end(), closed->stream);
                if (it != open_channels_.end()) {
                    open_channels_.erase(it);
                    sctp_->close_stream(closed->stream);  // close our side too, as a channel close asks
                    outputs_.push_back(StackEvent{StackChannelClosed{closed->stream}});
                }
            } else if (auto* message = std::get_if<SctpMessage>(&*event)) {
                outputs_.push_back(StackEvent{StackChannelData{message->stream, std::move(message->data)}});
            }
        }
        // The close above may have queued packets.
        while (auto packet = sctp_->pop_packet()) dtls_->send(*packet);
    }
    if (dtls_->closed_by_peer() && !sctp_down_) {
        sctp_down_ = true;
        for (auto id : open_channels_) outputs_.push_back(StackEvent{StackChannelClosed{id}});
        open_channels_.clear();
    }
    while (auto d = ice_->pop_transmit()) outputs_.push_back(StackTransmit{std::move(*d)});
    if (auto to = dtls_destination()) {
        const Endpoint from = ice_->selected_local().value_or(last_dtls_destination_.value_or(Endpoint{}));
        while (auto d = dtls_->pop_datagram()) outputs_.push_back(StackTransmit{Datagram{std::move(*d), from, *to}});
    }
}

Result<void, StackError> RtcConnection::check_errors() {
    if (error_reported_) return {};
    std::optional<StackError> e;
    if (ice_->state() == IceState::Failed) e = StackError::Ice;
    else if (dtls_->failed()) e = StackError::Dtls;
    if (!e) return {};
    error_reported_ = true;
    return err(*e);
}

std::optional<StackOutput> RtcConnection::poll_output() {
    if (!outputs_.empty()) {
        StackOutput o = std::move(outputs_.front());
        outputs_.pop_front();
        return o;
    }
    if (disconnected_ || !ice_) return std::nullopt;
    std::optional<Instant> next = ice_->next_timeout();
    auto consider = [&](Instant t) {
        if (!next || t < *next) next = t;
    };
    if (auto in = dtls_->timeout_in()) consider(last_now_ + *in);
    if (sctp_) consider(next_sctp_tick_);
    if (!next) return std::nullopt;
    return StackOutput{StackTimeout{*next}};
}

bool RtcConnection::channel_open(std::uint16_t id) const {
    return std::find(open_channels_.begin(), open_channels_.end(), id) != open_channels_.end();
}

Result<bool, StackError> RtcConnection::write(std::uint16_t id, std::span<const std::uint8_t> data) {
    if (!channel_open(id) || !sctp_) return false;
    const auto config = std::find_if(channels_.begin(), channels_.end(), [&](const auto& c) { return c.id == id; });
    if (config == channels_.end()) return false;
    if (!sctp_->send(id, data, config->ordered, config->max_retransmissions)) return false;
    while (auto packet = sctp_->pop_packet()) dtls_->send(*packet);
    if (auto to = dtls_destination()) {
        const Endpoint from = ice_->selected_local().value_or(last_dtls_destination_.value_or(Endpoint{}));
        while (auto d = dtls_->pop_datagram()) outputs_.push_back(StackTransmit{Datagram{std::move(*d), from, *to}});
    }
    if (dtls_->failed()) {
        error_reported_ = true;
        return err(StackError::Dtls);
    }
    return true;
}

std::size_t RtcConnection::buffered_amount(std::uint16_t id) const {
    if (!sctp_ || !channel_open(id)) return 0;
    return sctp_->buffered_amount();
}

void RtcConnection::disconnect() {
    disconnected_ = true;
    sctp_.reset();
    outputs_.clear();
}

}  // namespace zanur::webrtc
