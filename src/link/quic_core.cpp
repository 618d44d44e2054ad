#include "link/quic_core.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>

#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

namespace zanur::link {

namespace {

constexpr std::size_t max_datagram = 1500;
constexpr std::size_t max_read_chunk = 65536;
constexpr std::size_t vectors_per_write = 16;
// A paced burst due within this much leaves with the one before it.
constexpr Timestamp next_burst_slack = 100'000;
// ngtcp2 lets a packet leave up to this long before its pacing time (its allowance for an event
// loop's timer granularity).
constexpr Timestamp library_pacing_slack = 1'000'000;

ngtcp2_duration ns(std::chrono::nanoseconds d) { return static_cast<ngtcp2_duration>(d.count()); }

ngtcp2_addr addr_of(const UdpEndpoint& ep) {
    ngtcp2_addr a;
    a.addr = const_cast<ngtcp2_sockaddr*>(reinterpret_cast<const ngtcp2_sockaddr*>(ep.data()));
    a.addrlen = static_cast<ngtcp2_socklen>(ep.size());
    return a;
}

UdpEndpoint endpoint_of(const ngtcp2_addr& a) {
    UdpEndpoint ep;
    std::memcpy(ep.data(), a.addr, a.addrlen);
    ep.resize(a.addrlen);
    return ep;
}

ngtcp2_path path_of(const UdpEndpoint& local, const UdpEndpoint& remote) {
    ngtcp2_path p{};
    p.local = addr_of(local);
    p.remote = addr_of(remote);
    return p;
}

Bytes bytes_of(const ngtcp2_cid& cid) { return Bytes(cid.data, cid.data + cid.datalen); }

void random_bytes(std::uint8_t* dest, std::size_t len) { gnutls_rnd(GNUTLS_RND_RANDOM, dest, len); }

ngtcp2_cid random_cid() {
    ngtcp2_cid cid;
    cid.datalen = connection_id_length;
    random_bytes(cid.data, cid.datalen);
    return cid;
}

bool is_remote_uni(bool server, std::int64_t id) {
    // Stream ID bits: 0x1 server-initiated, 0x2 unidirectional.
    const bool server_initiated = (id & 0x1) != 0;
    return (id & 0x2) != 0 && server_initiated != server;
}

}  // namespace

Timestamp now_timestamp() {
    return static_cast<Timestamp>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

QuicCore::QuicCore(std::shared_ptr<const TlsConfig> tls, std::shared_ptr<const TransportConfig> transport,
                   const UdpEndpoint& local, const ResetSecret& secret)
    : tls_(std::move(tls)), transport_(std::move(transport)), local_(local), secret_(secret),
      send_window_(transport_->send_window), pacer_(PacerSettings{.initial_window = transport_->initial_window}) {
    conn_ref_.get_conn = &QuicCore::get_conn;
    conn_ref_.user_data = this;
}

QuicCore::~QuicCore() {
    if (conn_) ngtcp2_conn_del(conn_);
    if (session_) gnutls_deinit(session_);
}

ngtcp2_conn* QuicCore::get_conn(ngtcp2_crypto_conn_ref* ref) { return static_cast<QuicCore*>(ref->user_data)->conn_; }

ngtcp2_callbacks QuicCore::callbacks(bool server) {
    ngtcp2_callbacks cb{};
    if (server) {
        cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
    } else {
        cb.client_initial = ngtcp2_crypto_client_initial_cb;
        cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
    }
    cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
    cb.encrypt = ngtcp2_crypto_encrypt_cb;
    cb.decrypt = ngtcp2_crypto_decrypt_cb;
    cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
    cb.update_key = ngtcp2_crypto_update_key_cb;
    cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
    cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
    cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
    cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
    cb.recv_stream_data = &QuicCore::on_recv_stream_data;
    cb.acked_stream_data_offset = &QuicCore::on_acked;
    cb.stream_open = &QuicCore::on_stream_open;
    cb.stream_close = &QuicCore::on_stream_close;
    cb.stream_reset = &QuicCore::on_stream_reset;
    cb.handshake_completed = &QuicCore::on_handshake_completed;
    cb.get_new_connection_id = &QuicCore::on_new_connection_id;
    cb.remove_connection_id = &QuicCore::on_remove_connection_id;
    cb.recv_stateless_reset = &QuicCore::on_stateless_reset;
    cb.rand = &QuicCore::on_rand;
    return cb;
}

void QuicCore::fill_settings(ngtcp2_settings& s, Timestamp now) const {
    ngtcp2_settings_default(&s);
    s.initial_ts = now;
    s.initial_rtt = ns(transport_->initial_rtt);
    s.cc_algo = transport_->congestion == CongestionController::bbr ? NGTCP2_CC_ALGO_BBR : NGTCP2_CC_ALGO_CUBIC;
    s.max_tx_udp_payload_size = transport_->mtu_upper_bound;
    // Every packet that asks for an acknowledgement gets it in the connection's next write.
    // The library otherwise holds it for an eighth of the round trip and leaves it out of the
    // packets written meanwhile: a reply written in the turn that read the request went out
    // without it, and the acknowledgement followed in a datagram of its own. The next write
    // comes after the driver's whole read batch, so a batch is still acknowledged once.
    s.ack_thresh = 1;
    // Fixed receive windows: no auto-tuning beyond what the configuration gives.
    s.max_stream_window = transport_->stream_receive_window;
    s.max_window = transport_->connection_receive_window;
}

// What the settings cannot carry; our ngtcp2 build adds the outage rules and the initial window.
void QuicCore::apply_transport(Timestamp now) {
    if (transport_->keep_alive_interval) ngtcp2_conn_set_keep_alive_timeout(conn_, ns(*transport_->keep_alive_interval));
    if (transport_->outage_gap) ngtcp2_conn_set_outage_gap(conn_, ns(*transport_->outage_gap));
    ngtcp2_conn_set_ignore_outage_rtt_sample(conn_, transport_->ignore_outage_rtt_sample);
    ngtcp2_conn_set_initial_cwnd(conn_, transport_->initial_window, now);
}

void QuicCore::fill_params(ngtcp2_transport_params& p) const {
    ngtcp2_transport_params_default(&p);
    p.initial_max_stream_data_bidi_local = transport_->stream_receive_window;
    p.initial_max_stream_data_bidi_remote = transport_->stream_receive_window;
    p.initial_max_stream_data_uni = transport_->stream_receive_window;
    p.initial_max_data = transport_->connection_receive_window;
    p.initial_max_streams_bidi = transport_->max_concurrent_bidi_streams;
    p.initial_max_streams_uni = transport_->max_concurrent_uni_streams;
    p.max_idle_timeout = ns(transport_->max_idle_timeout);
    // Present so that the peer may send QUIC datagrams (the link has no use for them yet).
    p.max_datagram_frame_size = transport_->datagram_receive_buffer ? 65535 : 0;
}

void QuicCore::limit_until_authenticated(ngtcp2_transport_params& p) {
    if (!transport_->until_authenticated) return;
    const UnauthenticatedLimits& limits = *transport_->until_authenticated;
    p.initial_max_data = std::min(p.initial_max_data, limits.connection_receive_window);
    p.initial_max_streams_uni = std::min(p.initial_max_streams_uni, limits.max_uni_streams);
    p.initial_max_streams_bidi = std::min(p.initial_max_streams_bidi, limits.max_bidi_streams);
    limited_ = true;
}

void QuicCore::give_connection_credit(std::uint64_t bytes) {
    if (limited_) held_credit_ += bytes;
    else ngtcp2_conn_extend_max_offset(conn_, bytes);
}

void QuicCore::lift_receive_limits() {
    if (!limited_) return;
    limited_ = false;
    if (end_) return;
    const TransportConfig& full = *transport_;
    const UnauthenticatedLimits& limits = *full.until_authenticated;
    // The full limits given from the start would stand at their window beyond what was read,
    // and their stream counts beyond the streams that ended. ngtcp2 caps both at what the wire
    // can carry.
    const std::uint64_t window_gap =
        full.connection_receive_window - std::min(full.connection_receive_window, limits.connection_receive_window);
    const std::uint64_t credit = window_gap > UINT64_MAX - held_credit_ ? UINT64_MAX : window_gap + held_credit_;
    ngtcp2_conn_extend_max_offset(conn_, credit);
    const auto more_streams = [](std::uint64_t full_count, std::uint64_t limited_count) {
        return static_cast<std::size_t>(full_count - std::min(full_count, limited_count));
    };
    ngtcp2_conn_extend_max_streams_uni(
        conn_, more_streams(full.max_concurrent_uni_streams, limits.max_uni_streams) + held_uni_streams_);
    ngtcp2_conn_extend_max_streams_bidi(conn_, more_streams(full.max_concurrent_bidi_streams, limits.max_bidi_streams));
    held_credit_ = 0;
    held_uni_streams_ = 0;
}

Result<void, std::string> QuicCore::start_tls(const std::string& server_name) {
    auto session = tls_->new_session(&conn_ref_);
    if (!session) return err(session.error());
    session_ = *session;
    if (!server_name.empty())
        gnutls_server_name_set(session_, GNUTLS_NAME_DNS, server_name.data(), server_name.size());
    ngtcp2_conn_set_tls_native_handle(conn_, session_);
    return {};
}

Result<std::unique_ptr<QuicCore>, std::string> QuicCore::accept(std::shared_ptr<const TlsConfig> tls,
                                                                std::shared_ptr<const TransportConfig> transport,
                                                                const ngtcp2_pkt_hd& header, const UdpEndpoint& local,
                                                                const UdpEndpoint& remote, const ResetSecret& secret,
                                                                Timestamp now,
                                                                const std::optional<ngtcp2_cid>& retried_from) {
    std::unique_ptr<QuicCore> core(new QuicCore(std::move(tls), std::move(transport), local, secret));
    core->server_ = true;
    ngtcp2_settings settings;
    core->fill_settings(settings, now);
    settings.handshake_timeout = ns(core->transport_->accept.handshake_timeout);
    ngtcp2_transport_params params;
    core->fill_params(params);
    core->limit_until_authenticated(params);
    params.original_dcid = header.dcid;
    if (retried_from) {
        // The client proved its address: the token lifts ngtcp2's limit of three times the
        // received bytes, and the parameters name both IDs so the client can check the Retry.
        params.original_dcid = *retried_from;
        params.retry_scid = header.dcid;
        params.retry_scid_present = 1;
        settings.token = header.token;
        core->address_validated_ = true;
    }
    const ngtcp2_cid scid = random_cid();
    params.stateless_reset_token_present = 1;
    ngtcp2_crypto_generate_stateless_reset_token(params.stateless_reset_token, secret.data(), secret.size(), &scid);
    const ngtcp2_callbacks cb = callbacks(true);
    const ngtcp2_path path = path_of(local, remote);
    int rv = ngtcp2_conn_server_new(&core->conn_, &header.scid, &scid, &path, header.version, &cb, &settings, &params,
                                    nullptr, core.get());
    if (rv != 0) return err(std::string("connexion QUIC : ") + ngtcp2_strerror(rv));
    core->apply_transport(now);
    core->ids_.push_back(bytes_of(scid));
    core->ids_.push_back(bytes_of(header.dcid));
    core->new_ids_ = core->ids_;
    if (auto r = core->start_tls({}); !r) return err(r.error());
    return core;
}

Result<std::unique_ptr<QuicCore>, std::string> QuicCore::connect(std::shared_ptr<const TlsConfig> tls,
                                                                 std::shared_ptr<const TransportConfig> transport,
                                                                 const UdpEndpoint& local, const UdpEndpoint& remote,
                                                                 const std::string& server_name,
                                                                 const ResetSecret& secret, Timestamp now) {
    std::unique_ptr<QuicCore> core(new QuicCore(std::move(tls), std::move(transport), local, secret));
    ngtcp2_settings settings;
    core->fill_settings(settings, now);
    ngtcp2_transport_params params;
    core->fill_params(params);
    const ngtcp2_cid dcid = random_cid();
    const ngtcp2_cid scid = random_cid();
    const ngtcp2_callbacks cb = callbacks(false);
    const ngtcp2_path path = path_of(local, remote);
    int rv = ngtcp2_conn_client_new(&core->conn_, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &cb, &settings, &params,
                                    nullptr, core.get());
    if (rv != 0) return err(std::string("connexion QUIC : ") + ngtcp2_strerror(rv));
    core->apply_transport(now);
    core->ids_.push_back(bytes_of(scid));
    core->new_ids_ = core->ids_;
    if (auto r = core->start_tls(server_name); !r) return err(r.error());
    return core;
}

// --- driving -----------------------------------------------------------------------------

bool QuicCore::receive(std::span<const std::uint8_t> datagram, const UdpEndpoint& from, Timestamp now) {
    bytes_received_ += datagram.size();
    if (end_) {
        // A peer that still talks to a closed connection gets the close again.
        if (close_sent_ && within_amplification_limit(close_packet_.size())) close_due_ = true;
        return false;
    }
    const ngtcp2_path path = path_of(local_, from);
    ngtcp2_pkt_info pi{};
    ngtcp2_conn_stat before;
    ngtcp2_conn_get_conn_stat(conn_, &before);
    const std::uint64_t lost_before = packets_lost();
    const int rv = ngtcp2_conn_read_pkt(conn_, &path, &pi, datagram.data(), datagram.size(), now);
    if (rv == 0) {
        ngtcp2_conn_stat stat;
        ngtcp2_conn_get_conn_stat(conn_, &stat);
        // What left the flight in this read was acknowledged or declared lost. Counted this way,
        // a retransmission's acknowledgement delivers only itself; the stream offsets that it
        // makes contiguous at once (everything acknowledged after the lost packet) were already
        // counted when their own packets were acknowledged.
        const std::uint64_t released =
            before.bytes_in_flight > stat.bytes_in_flight ? before.bytes_in_flight - stat.bytes_in_flight : 0;
        const std::uint64_t lost = (packets_lost() - lost_before) * stat.max_tx_udp_payload_size;
        path_delivered_ += released > lost ? released - lost : 0;
        Pacer::Delivery d;
        d.delivered = path_delivered_;
        d.min_rtt = std::chrono::nanoseconds(stat.min_rtt == UINT64_MAX ? 0 : stat.min_rtt);
        d.latest_rtt = std::chrono::nanoseconds(stat.latest_rtt);
        d.in_flight = stat.bytes_in_flight;
        d.data_waiting = has_sendable();
        d.drained = stat.bytes_in_flight == 0;
        pacer_.on_delivered(now, d);
        return true;
    }
    if (rv == NGTCP2_ERR_DRAINING) {
        on_draining(now);
        return false;
    }
    if (rv == NGTCP2_ERR_DISCARD_PKT) return false;
    fail(rv, now);
    return false;
}

bool QuicCore::within_amplification_limit(std::size_t size) const {
    if (!server_ || address_validated_ || handshake_completed_) return true;
    return bytes_sent_ + size <= 3 * bytes_received_;
}

void QuicCore::handle_expiry(Timestamp now) {
    if (end_) return;
    const int rv = ngtcp2_conn_handle_expiry(conn_, now);
    if (rv == 0) return;
    if (rv == NGTCP2_ERR_IDLE_CLOSE) {
        end_ = ConnectionEnd{ConnectionEnd::Kind::idle_timeout, 0, {}};
        forget_at_ = now;
        return;
    }
    fail(rv, now);
}

void QuicCore::on_draining(Timestamp now) {
    if (stateless_reset_) {
        end_ = ConnectionEnd{ConnectionEnd::Kind::stateless_reset, 0, {}};
    } else {
        ngtcp2_connection_close_error ccerr;
        ngtcp2_conn_get_connection_close_error(conn_, &ccerr);
        std::string reason(reinterpret_cast<const char*>(ccerr.reason), ccerr.reasonlen);
        if (ccerr.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION)
            end_ = ConnectionEnd{ConnectionEnd::Kind::peer_application_close, ccerr.error_code, reason};
        else
            end_ = ConnectionEnd{ConnectionEnd::Kind::peer_transport_close, ccerr.error_code, reason};
    }
    forget_at_ = forget_after(now, 3 * ngtcp2_conn_get_pto(conn_));
}

void QuicCore::fail(int liberr, Timestamp now) {
    std::string text = ngtcp2_strerror(liberr);
    if (liberr == NGTCP2_ERR_HANDSHAKE_TIMEOUT) text = "handshake timed out";
    if (liberr == NGTCP2_ERR_CRYPTO) {
        const auto alert = ngtcp2_conn_get_tls_alert(conn_);
        text = "TLS handshake failed (alert " + std::to_string(alert) + ")";
    }
    end_ = ConnectionEnd{ConnectionEnd::Kind::local_error, 0, text};
    if (liberr == NGTCP2_ERR_DROP_CONN || liberr == NGTCP2_ERR_IDLE_CLOSE || liberr == NGTCP2_ERR_HANDSHAKE_TIMEOUT ||
        liberr == NGTCP2_ERR_RECV_VERSION_NEGOTIATION) {
        forget_at_ = now;
        return;
    }
    // Tell the peer: a transport error (or the TLS alert) in a CONNECTION_CLOSE.
    ngtcp2_connection_close_error ccerr;
    if (liberr == NGTCP2_ERR_CRYPTO)
        ngtcp2_connection_close_error_set_transport_error_tls_alert(&ccerr, ngtcp2_conn_get_tls_alert(conn_), nullptr,
                                                                    0);
    else
        ngtcp2_connection_close_error_set_transport_error_liberr(&ccerr, liberr, nullptr, 0);
    enter_closing(ccerr, now);
}

void QuicCore::enter_closing(const ngtcp2_connection_close_error& ccerr, Timestamp now) {
    std::uint8_t buf[max_datagram];
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi{};
    const auto n = ngtcp2_conn_write_connection_close(conn_, &ps.path, &pi, buf, sizeof buf, &ccerr, now);
    if (n > 0) {
        close_packet_.assign(buf, buf + n);
        close_due_ = within_amplification_limit(close_packet_.size());  // sent by the next write
        close_sent_ = true;
    }
    forget_at_ = forget_after(now, 3 * ngtcp2_conn_get_pto(conn_));
}

void QuicCore::close(std::uint16_t code, std::span<const std::uint8_t> reason, Timestamp now) {
    if (end_) return;
    ngtcp2_connection_close_error ccerr;
    ngtcp2_connection_close_error_set_application_error(&ccerr, code, reason.data(), reason.size());
    end_ = ConnectionEnd{ConnectionEnd::Kind::local_close, code, {}};
    enter_closing(ccerr, now);
}

Timestamp QuicCore::expiry() const {
    if (end_) return close_due_ ? 0 : forget_at_;
    const Timestamp library = ngtcp2_conn_get_expiry(conn_);
    // Stream data held back by the pacer waits for its time; the driver then writes again.
    if (paced_out_) return std::min(library, pacer_.next_send());
    return library;
}

bool QuicCore::finished(Timestamp now) const { return end_ && !close_due_ && now >= forget_at_; }

void QuicCore::emit_close(Timestamp, const Emit& emit) {
    if (!close_packet_.empty()) {
        ++datagrams_sent_;
        bytes_sent_ += close_packet_.size();
        emit(remote_address(), close_packet_);
    }
}

QuicCore::SendStream* QuicCore::next_sendable() {
    if (send_.empty()) return nullptr;
    auto start = send_.upper_bound(last_served_);
    for (int pass = 0; pass < 2; ++pass) {
        for (auto it = (pass == 0 ? start : send_.begin()); it != send_.end(); ++it) {
            if (pass == 1 && it == start) break;
            SendStream& s = it->second;
            if (s.closed || s.blocked) continue;
            if (s.sent < s.total || (s.fin_wanted && !s.fin_sent)) {
                last_served_ = it->first;
                return &s;
            }
        }
    }
    return nullptr;
}

bool QuicCore::has_sendable() const {
    // Data the peer's flow control holds back does not wait for the path: a stretch in which
    // the reader is slow must not count as a slow path.
    const bool connection_credit = ngtcp2_conn_get_max_data_left(conn_) > 0;
    return std::any_of(send_.begin(), send_.end(), [&](const auto& entry) {
        const SendStream& s = entry.second;
        if (s.closed || s.blocked) return false;
        if (s.fin_wanted && !s.fin_sent && s.sent == s.total) return true;
        return s.sent < s.total && connection_credit && ngtcp2_conn_get_max_stream_data_left(conn_, entry.first) > 0;
    });
}

std::size_t QuicCore::write(Timestamp now, const Emit& emit, std::size_t budget) {
    if (end_) {
        if (close_due_) {
            close_due_ = false;
            emit_close(now, emit);
            return 1;
        }
        return 0;
    }
    const std::size_t n = write_streams(now, emit, budget);
    ngtcp2_conn_stat stat;
    ngtcp2_conn_get_conn_stat(conn_, &stat);
    // Each new recovery period is one congestion event.
    if (stat.congestion_recovery_start_ts != UINT64_MAX && stat.congestion_recovery_start_ts != last_recovery_start_) {
        ++congestion_events_;
        last_recovery_start_ = stat.congestion_recovery_start_ts;
    }
    return n;
}

std::size_t QuicCore::write_streams(Timestamp now, const Emit& emit, std::size_t budget) {
    for (auto& [id, s] : send_) s.blocked = false;
    paced_out_ = false;
    std::uint8_t buf[max_datagram];
    const std::size_t payload = std::min(sizeof buf, ngtcp2_conn_get_path_max_tx_udp_payload_size(conn_));
    const std::size_t quantum = ngtcp2_conn_get_send_quantum(conn_);
    const std::size_t burst = std::max<std::size_t>(1, std::min(budget, quantum / std::max<std::size_t>(payload, 1)));
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    std::size_t written = 0;
    SendStream* stream = nullptr;
    std::int64_t stream_id = -1;
    for (;;) {
        // Paced out, a packet carries acknowledgements only: no new stream data from here, and
        // the library's own gate, which follow_pacer() set, holds back what it would send by
        // itself (retransmissions, probes).
        const bool paced_out = !pacer_.may_send(now);
        // With the flight full, new data waits for acknowledgements, which make the driver
        // write again; no timer of ours.
        const bool flight_full = in_flight() >= pacer_.in_flight_cap();
        if (!stream) {
            stream = handshake_completed_ && !paced_out && !flight_full ? next_sendable() : nullptr;
            if (paced_out && !flight_full && handshake_completed_ && has_sendable()) paced_out_ = true;
            stream_id = -1;
            if (stream)
                for (auto& [id, s] : send_)
                    if (&s == stream) stream_id = id;
        }
        ngtcp2_vec vec[vectors_per_write];
        std::size_t nvec = 0;
        std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
        if (stream) {
            // The unsent part of the stream, from `sent` onward.
            std::uint64_t offset = stream->acked;
            std::size_t skip_front = stream->front_acked;
            for (const auto& chunk : stream->chunks) {
                if (nvec == vectors_per_write) break;
                const std::uint64_t len = chunk->size() - skip_front;
                if (offset + len > stream->sent) {
                    const std::size_t from = skip_front + static_cast<std::size_t>(
                                                              stream->sent > offset ? stream->sent - offset : 0);
                    vec[nvec].base = const_cast<std::uint8_t*>(chunk->data() + from);
                    vec[nvec].len = chunk->size() - from;
                    ++nvec;
                }
                offset += len;
                skip_front = 0;
            }
            if (stream->fin_wanted && !stream->fin_sent && nvec < vectors_per_write) {
                std::uint64_t offered = 0;
                for (std::size_t i = 0; i < nvec; ++i) offered += vec[i].len;
                if (stream->sent + offered == stream->total) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
            }
        }
        ngtcp2_ssize datalen = -1;
        ngtcp2_pkt_info pi{};
        const ngtcp2_ssize n = ngtcp2_conn_writev_stream(conn_, &ps.path, &pi, buf, payload, &datalen, flags,
                                                         stream_id, nvec ? vec : nullptr, nvec, now);
        if (n < 0) {
            if (n == NGTCP2_ERR_WRITE_MORE) {
                stream->sent += static_cast<std::uint64_t>(datalen);
                if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) && stream->sent == stream->total) stream->fin_sent = true;
                stream = nullptr;
                continue;
            }
            if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED || n == NGTCP2_ERR_STREAM_SHUT_WR) {
                if (stream) {
                    if (n == NGTCP2_ERR_STREAM_SHUT_WR) stream->closed = true;
                    stream->blocked = true;
                }
                stream = nullptr;
                continue;
            }
            fail(static_cast<int>(n), now);
            if (close_due_) {
                close_due_ = false;
                emit_close(now, emit);
                ++written;
            }
            return written;
        }
        if (stream && datalen >= 0) {
            stream->sent += static_cast<std::uint64_t>(datalen);
            if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) && stream->sent == stream->total) stream->fin_sent = true;
        }
        stream = nullptr;
        if (n == 0) break;
        if (!paced_out) pacer_.on_sent(now, static_cast<std::size_t>(n));
        ++datagrams_sent_;
        bytes_sent_ += static_cast<std::uint64_t>(n);
        emit(endpoint_of(ps.path.remote), std::span<const std::uint8_t>(buf, static_cast<std::size_t>(n)));
        pacer_.on_in_flight(now, path_delivered_, in_flight());
        const bool paced = pacer_.pacing();
        if (paced && !paced_out) follow_pacer(now, static_cast<std::size_t>(n));
        if (++written >= budget) break;
        if (paced || written % burst != 0) continue;
        // A burst is out: the library spaces the next one. When that is no later than the
        // driver could come back, the next burst leaves in this turn.
        ngtcp2_conn_update_pkt_tx_time(conn_, now);
        if (ngtcp2_conn_get_expiry(conn_) > now + next_burst_slack) return written;
    }
    ngtcp2_conn_update_pkt_tx_time(conn_, now);
    if (handshake_completed_ && !has_sendable()) pacer_.on_idle(path_delivered_, in_flight());
    return written;
}

std::uint64_t QuicCore::in_flight() const {
    ngtcp2_conn_stat stat;
    ngtcp2_conn_get_conn_stat(conn_, &stat);
    return stat.bytes_in_flight;
}

std::uint64_t QuicCore::packets_lost() const {
    // A stream ngtcp2 no longer knows counts 0 here: its count is in closed_stream_losses_.
    std::uint64_t lost = closed_stream_losses_;
    for (const auto& [id, stream] : send_) lost += ngtcp2_conn_get_stream_loss_count(conn_, id);
    return lost;
}

void QuicCore::follow_pacer(Timestamp now, std::size_t bytes) {
    // ngtcp2 sets its next pacing time to the time given plus the bytes written since the last
    // call at its own rate; given our next send time less that, the later of the two paces
    // wins, and the library's allowance for timer granularity starts at our time, not before.
    ngtcp2_conn_stat stat;
    ngtcp2_conn_get_conn_stat(conn_, &stat);
    double library_rate = stat.pacing_rate;  // bytes per nanosecond
    if (library_rate <= 0 && stat.smoothed_rtt > 0)
        library_rate = static_cast<double>(stat.cwnd) / static_cast<double>(stat.smoothed_rtt) * 1.25;
    const auto own = library_rate > 0 ? static_cast<Timestamp>(static_cast<double>(bytes) / library_rate) : 0;
    const Timestamp target = pacer_.next_send() + library_pacing_slack;
    ngtcp2_conn_update_pkt_tx_time(conn_, std::max(now, target > own ? target - own : 0));
}

std::vector<Bytes> QuicCore::take_new_ids() { return std::exchange(new_ids_, {}); }
std::vector<Bytes> QuicCore::take_retired_ids() { return std::exchange(retired_ids_, {}); }
std::vector<Bytes> QuicCore::all_ids() const { return ids_; }

unsigned QuicCore::take_changes() {
    if (end_ && !end_reported_) {
        end_reported_ = true;
        changes_ |= change::ended;
    }
    return std::exchange(changes_, 0);
}

UdpEndpoint QuicCore::remote_address() const { return endpoint_of(ngtcp2_conn_get_path(conn_)->remote); }

LinkStats QuicCore::stats() const {
    ngtcp2_conn_stat stat;
    ngtcp2_conn_get_conn_stat(conn_, &stat);
    LinkStats s;
    // Paced, the window that matters is also the pacer's: data handed to the connection beyond
    // it only waits here.
    s.congestion_window = std::min<std::uint64_t>(stat.cwnd, pacer_.in_flight_cap());
    for (const auto& [id, stream] : send_)
        if (!stream.closed) s.unsent_bytes += stream.total - stream.sent;
    s.packets_sent = datagrams_sent_;
    s.packets_lost = packets_lost();
    s.udp_bytes_sent = bytes_sent_;
    s.udp_bytes_received = bytes_received_;
    s.congestion_events = congestion_events_;
    s.rtt = std::chrono::nanoseconds(stat.smoothed_rtt ? stat.smoothed_rtt : stat.latest_rtt);
    s.min_rtt = std::chrono::nanoseconds(stat.min_rtt == UINT64_MAX ? 0 : stat.min_rtt);
    s.bytes_in_flight = stat.bytes_in_flight;
    return s;
}

// --- application -------------------------------------------------------------------------

std::optional<std::int64_t> QuicCore::take_incoming_stream() {
    if (incoming_.empty()) return std::nullopt;
    const auto id = incoming_.front();
    incoming_.pop_front();
    return id;
}

Result<std::int64_t, LinkError> QuicCore::open_stream() {
    if (end_) return err(link_error_from_quic(*end_));
    std::int64_t id = -1;
    const int rv = ngtcp2_conn_open_uni_stream(conn_, &id, nullptr);
    if (rv != 0) return err(Transport{ngtcp2_strerror(rv)});
    send_[id];
    return id;
}

Result<void, LinkError> QuicCore::append(std::int64_t stream, SharedBytes bytes) {
    if (end_) return err(link_error_from_quic(*end_));
    auto it = send_.find(stream);
    if (it == send_.end() || it->second.closed || it->second.fin_wanted) return err(Transport{"stream closed"});
    if (bytes->empty()) return {};
    it->second.total += bytes->size();
    unacked_bytes_ += bytes->size();
    it->second.chunks.push_back(std::move(bytes));
    return {};
}

Delivery QuicCore::delivery() const {
    Delivery d;
    d.acknowledged = acked_bytes_;
    d.probe_timeout = std::chrono::nanoseconds(ngtcp2_conn_get_pto(conn_));
    // A stream is done when closed (its end acknowledged, or reset); an unfinished stream
    // when all its bytes are acknowledged.
    for (const auto& [id, s] : send_)
        if (!s.closed && (s.fin_wanted || s.acked < s.total)) d.complete = false;
    return d;
}

Result<void, LinkError> QuicCore::finish(std::int64_t stream) {
    if (end_) return err(link_error_from_quic(*end_));
    auto it = send_.find(stream);
    if (it == send_.end() || it->second.closed || it->second.fin_wanted) return err(Transport{"stream closed"});
    it->second.fin_wanted = true;
    return {};
}

ReadStatus QuicCore::read(std::int64_t stream, std::size_t max, Bytes& out) {
    auto it = recv_.find(stream);
    if (it == recv_.end()) return ReadStatus::failed;
    RecvStream& r = it->second;
    const std::size_t waiting = r.bytes.size() - r.head;
    if (waiting > 0) {
        const std::size_t n = std::min({max, waiting, max_read_chunk});
        if (n == r.bytes.size()) {
            // Everything received is taken: the buffer itself changes hands instead of its bytes,
            // and the stream starts a new one with room for as much.
            const std::size_t room = std::min(r.bytes.capacity(), max_read_chunk);
            out = std::exchange(r.bytes, Bytes());
            r.bytes.reserve(room);
        } else {
            const auto from = r.bytes.begin() + static_cast<std::ptrdiff_t>(r.head);
            out.assign(from, from + static_cast<std::ptrdiff_t>(n));
            r.head += n;
        }
        if (r.head == r.bytes.size()) {
            r.bytes.clear();
            r.head = 0;
        } else if (r.head >= max_read_chunk && r.head * 2 >= r.bytes.size()) {
            // Drop what was read once it is the larger part, so the buffer stays bounded.
            r.bytes.erase(r.bytes.begin(), r.bytes.begin() + static_cast<std::ptrdiff_t>(r.head));
            r.head = 0;
        }
        if (!end_) {
            // The application took the bytes: the peer may send that much more.
            ngtcp2_conn_extend_max_stream_offset(conn_, stream, n);
            give_connection_credit(n);
            // The library announces credit once half a window is owed; asking at a quarter
            // keeps a peer that used its whole window from waiting on a packet of ours.
            r.credit_unannounced += n;
            const std::uint64_t window =
                std::min(transport_->stream_receive_window, transport_->connection_receive_window);
            if (4 * r.credit_unannounced >= window) {
                r.credit_unannounced = 0;
                credit_due_ = true;
            }
        }
        return ReadStatus::data;
    }
    if (r.fin) return ReadStatus::fin;
    if (r.failed || end_) return ReadStatus::failed;
    return ReadStatus::pending;
}

bool QuicCore::peer_finished(std::int64_t stream) const {
    const auto it = recv_.find(stream);
    return it != recv_.end() && it->second.fin;
}

Result<void, std::string> QuicCore::export_keying_material(std::span<std::uint8_t> out,
                                                           std::span<const std::uint8_t> label,
                                                           std::span<const std::uint8_t> context) const {
    if (!session_ || !handshake_completed_) return err(std::string("export de clé TLS impossible"));
    const int rv = gnutls_prf_rfc5705(session_, label.size(), reinterpret_cast<const char*>(label.data()),
                                      context.size(), reinterpret_cast<const char*>(context.data()), out.size(),
                                      reinterpret_cast<char*>(out.data()));
    if (rv < 0) return err(std::string("export de clé TLS impossible"));
    return {};
}

// --- ngtcp2 callbacks --------------------------------------------------------------------

int QuicCore::on_recv_stream_data(ngtcp2_conn* conn, std::uint32_t flags, std::int64_t id, std::uint64_t,
                                  const std::uint8_t* data, std::size_t len, void* user, void*) {
    auto* self = static_cast<QuicCore*>(user);
    auto it = self->recv_.find(id);
    if (it == self->recv_.end()) {
        // Bidirectional streams are never accepted: their data is consumed unread.
        ngtcp2_conn_extend_max_stream_offset(conn, id, len);
        self->give_connection_credit(len);
        return 0;
    }
    it->second.bytes.insert(it->second.bytes.end(), data, data + len);
    if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) it->second.fin = true;
    self->changes_ |= change::readable;
    return 0;
}

int QuicCore::on_acked(ngtcp2_conn*, std::int64_t id, std::uint64_t, std::uint64_t len, void* user, void*) {
    auto* self = static_cast<QuicCore*>(user);
    auto it = self->send_.find(id);
    if (it == self->send_.end()) return 0;
    SendStream& s = it->second;
    s.acked += len;
    self->acked_bytes_ += len;
    self->changes_ |= change::acknowledged;
    self->unacked_bytes_ -= std::min(self->unacked_bytes_, len);
    std::uint64_t left = len;
    while (left > 0 && !s.chunks.empty()) {
        const std::uint64_t in_front = s.chunks.front()->size() - s.front_acked;
        if (left >= in_front) {
            left -= in_front;
            s.chunks.pop_front();
            s.front_acked = 0;
        } else {
            s.front_acked += static_cast<std::size_t>(left);
            left = 0;
        }
    }
    return 0;
}

int QuicCore::on_stream_open(ngtcp2_conn*, std::int64_t id, void* user) {
    auto* self = static_cast<QuicCore*>(user);
    if (is_remote_uni(self->server_, id)) {
        self->recv_[id];
        self->incoming_.push_back(id);
        self->changes_ |= change::incoming;
    }
    return 0;
}

int QuicCore::on_stream_close(ngtcp2_conn* conn, std::uint32_t, std::int64_t id, std::uint64_t, void* user, void*) {
    auto* self = static_cast<QuicCore*>(user);
    self->changes_ |= change::readable | change::acknowledged;
    if (auto it = self->recv_.find(id); it != self->recv_.end()) {
        if (!it->second.fin) it->second.failed = true;
        if (is_remote_uni(self->server_, id)) {
            if (self->limited_) ++self->held_uni_streams_;
            else ngtcp2_conn_extend_max_streams_uni(conn, 1);
        }
    }
    if (auto it = self->send_.find(id); it != self->send_.end()) {
        // Still known to ngtcp2 here; gone right after.
        self->closed_stream_losses_ += ngtcp2_conn_get_stream_loss_count(conn, id);
        it->second.closed = true;
        self->unacked_bytes_ -= std::min(self->unacked_bytes_, it->second.total - it->second.acked);
        it->second.chunks.clear();
    }
    return 0;
}

int QuicCore::on_stream_reset(ngtcp2_conn*, std::int64_t id, std::uint64_t, std::uint64_t, void* user, void*) {
    auto* self = static_cast<QuicCore*>(user);
    if (auto it = self->recv_.find(id); it != self->recv_.end()) {
        it->second.failed = true;
        it->second.bytes.clear();
        it->second.head = 0;
        self->changes_ |= change::readable;
    }
    return 0;
}

int QuicCore::on_handshake_completed(ngtcp2_conn*, void* user) {
    auto* self = static_cast<QuicCore*>(user);
    gnutls_datum_t proto{};
    if (gnutls_alpn_get_selected_protocol(self->session_, &proto) != 0 ||
        std::string_view(reinterpret_cast<const char*>(proto.data), proto.size) != self->tls_->alpn())
        return NGTCP2_ERR_CALLBACK_FAILURE;  // no application protocol in common
    self->handshake_completed_ = true;
    self->changes_ |= change::established;
    return 0;
}

int QuicCore::on_new_connection_id(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t len, void* user) {
    auto* self = static_cast<QuicCore*>(user);
    cid->datalen = len;
    random_bytes(cid->data, len);
    if (ngtcp2_crypto_generate_stateless_reset_token(token, self->secret_.data(), self->secret_.size(), cid) != 0)
        return NGTCP2_ERR_CALLBACK_FAILURE;
    self->ids_.push_back(bytes_of(*cid));
    self->new_ids_.push_back(bytes_of(*cid));
    return 0;
}

int QuicCore::on_remove_connection_id(ngtcp2_conn*, const ngtcp2_cid* cid, void* user) {
    auto* self = static_cast<QuicCore*>(user);
    Bytes id = bytes_of(*cid);
    std::erase(self->ids_, id);
    self->retired_ids_.push_back(std::move(id));
    return 0;
}

int QuicCore::on_stateless_reset(ngtcp2_conn*, const ngtcp2_pkt_stateless_reset*, void* user) {
    static_cast<QuicCore*>(user)->stateless_reset_ = true;
    return 0;
}

void QuicCore::on_rand(std::uint8_t* dest, std::size_t len, const ngtcp2_rand_ctx*) { random_bytes(dest, len); }

}  // namespace zanur::link
