#include "link/endpoint_driver.hpp"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gnutls/crypto.h>

namespace zanur::link {

namespace asio = boost::asio;

namespace {
constexpr std::size_t receive_slots = 16;         // datagrams per receive call
constexpr std::size_t receive_calls = 4;          // receive calls per wake-up
constexpr std::size_t write_budget = 64;          // datagrams per connection and turn
constexpr std::size_t max_outgoing = 256;         // datagrams waiting for the socket
constexpr std::size_t receive_buffer = 65536;

std::chrono::steady_clock::time_point to_time_point(Timestamp t) {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(t));
}
}  // namespace

EndpointDriver::EndpointDriver(const asio::any_io_executor& executor, std::shared_ptr<QuicUdpSocket> socket,
                               std::shared_ptr<const TlsConfig> server_tls, std::shared_ptr<const TlsConfig> client_tls,
                               std::shared_ptr<const TransportConfig> transport)
    : strand_(asio::make_strand(executor)), socket_(std::move(socket)), server_tls_(std::move(server_tls)),
      client_tls_(std::move(client_tls)), transport_(std::move(transport)), admission_(transport_->accept),
      retry_tokens_(transport_->accept.retry_token_lifetime) {
    gnutls_rnd(GNUTLS_RND_KEY, secret_.data(), secret_.size());
    waker_ = std::make_unique<Waker>(strand_);
    if (auto local = socket_->local_address()) local_ = *local;
}

void EndpointDriver::start() {
    asio::co_spawn(strand_, [self = shared_from_this()] { return self->read_loop(); }, asio::detached);
    asio::co_spawn(strand_, [self = shared_from_this()] { return self->drive_loop(); }, asio::detached);
}

Result<UdpEndpoint, std::string> EndpointDriver::local_address() const {
    auto a = socket_->local_address();
    if (!a) return err(a.error().message());
    return *a;
}

std::vector<std::uint8_t> EndpointDriver::certificate_der() const {
    return server_tls_ ? server_tls_->certificate_der() : std::vector<std::uint8_t>{};
}

void EndpointDriver::set_packet_observer(PacketObserver observer) {
    asio::dispatch(strand_, [self = shared_from_this(), observer = std::move(observer)]() mutable {
        self->observer_ = std::move(observer);
    });
}

// --- coroutines --------------------------------------------------------------------------

asio::awaitable<void> EndpointDriver::read_loop() {
    std::vector<std::uint8_t> buffers(receive_slots * receive_buffer);
    std::vector<ReceiveSlot> slots(receive_slots);
    for (std::size_t i = 0; i < receive_slots; ++i)
        slots[i].buffer = std::span<std::uint8_t>(buffers.data() + i * receive_buffer, receive_buffer);
    while (!stopping_) {
        co_await socket_->wait_readable();
        if (stopping_) break;
        bool any = false;
        for (std::size_t call = 0; call < receive_calls; ++call) {
            auto filled = socket_->try_receive_batch(slots);
            if (!filled) {
                const auto ec = filled.error();
                if (ec == asio::error::would_block || ec == asio::error::try_again) break;
                if (ec == asio::error::bad_descriptor || ec == asio::error::operation_aborted) {
                    stopping_ = true;
                    break;
                }
                continue;  // an ICMP error reported on the socket: keep reading
            }
            const Timestamp now = now_timestamp();
            for (std::size_t i = 0; i < *filled; ++i) {
                const ReceivedDatagram& d = slots[i].datagram;
                for_each_datagram(slots[i], [&](std::span<const std::uint8_t> datagram) {
                    if (observer_) observer_(false, d.source, datagram.size(), now);
                    on_datagram(datagram, d.source, now);
                });
            }
            // Readers learn of new data at once, not only after the driver's next turn; once
            // per connection and batch, not per datagram. What they write back leaves in the
            // turn below: they need not wake the driver's loop.
            in_read_turn_ = true;
            tell_changes();
            in_read_turn_ = false;
            any = true;
            if (*filled < slots.size()) break;  // the socket is drained
        }
        if (any && !stopping_) {
            // The acknowledgements, and what the readers wrote back, leave in this turn. The
            // driver's loop needs waking only when its timer must come sooner or work is left.
            Timestamp next = UINT64_MAX;
            const bool more = drive_turn(now_timestamp(), next);
            if (more || !outgoing_.empty() || next < waiting_until_) waker_->notify();
        } else if (any) {
            waker_->notify();
        }
    }
    waker_->notify();
}

bool EndpointDriver::drive_turn(Timestamp now, Timestamp& next) {
    bool more = false;
    // Connections are serviced in turn; a connection that still has packets after its
    // budget makes the loop come back at once.
    auto all = connections_;
    for (const auto& conn : all) more |= service(conn, now, next);
    const auto finished = std::erase_if(connections_, [&](const std::shared_ptr<QuicConnection>& c) {
        std::lock_guard g(c->mutex_);
        if (!c->core_->finished(now)) return false;
        for (const auto& id : c->core_->all_ids()) by_id_.erase(id);
        return true;
    });
    if (finished > 0) {
        // Routes left behind by a forgotten connection (retired ids it no longer lists).
        std::erase_if(by_id_, [&](const auto& route) {
            return std::find(connections_.begin(), connections_.end(), route.second) == connections_.end();
        });
    }
    return more;
}

asio::awaitable<void> EndpointDriver::drive_loop() {
    for (;;) {
        Timestamp next = UINT64_MAX;
        const bool more = drive_turn(now_timestamp(), next);
        co_await flush_outgoing();
        if (stopping_ && connections_.empty()) break;
        if (stopping_ && outgoing_.empty()) {
            // Closes went out; nothing more will be read.
            break;
        }
        if (more) {
            // Back at once, after the reader had its turn: acknowledgements open the window.
            co_await asio::post(strand_, asio::use_awaitable);
            continue;
        }
        waiting_until_ = next;
        if (next == UINT64_MAX)
            co_await waker_->wait();
        else
            co_await waker_->wait_until(to_time_point(next));
        waiting_until_ = 0;
    }
    socket_->close();
    std::vector<WakeHandle> waiters;
    {
        std::lock_guard g(mutex_);
        closed_ = true;
        waiters.swap(accept_waiters_);
    }
    for (const auto& w : waiters) w.notify();
    for (const auto& c : connections_) c->changed(change::any);
    connections_.clear();
    handshaking_.clear();
    by_id_.clear();
}

bool EndpointDriver::service(const std::shared_ptr<QuicConnection>& conn, Timestamp now, Timestamp& next) {
    bool more = false;
    bool established = false;
    unsigned changes = 0;
    {
        std::lock_guard g(conn->mutex_);
        QuicCore& core = *conn->core_;
        if (core.expiry() <= now) core.handle_expiry(now);
        const std::size_t room = max_outgoing > outgoing_.size() ? max_outgoing - outgoing_.size() : 0;
        const std::size_t budget = std::min(write_budget, room);
        std::size_t n = 0;
        if (budget > 0) {
            n = core.write(
                now, [&](const UdpEndpoint& to, std::span<const std::uint8_t> bytes) { send(to, bytes); }, budget);
        }
        more = n >= budget;
        for (auto& id : core.take_new_ids()) by_id_[id] = conn;
        for (auto& id : core.take_retired_ids()) by_id_.erase(id);
        next = std::min(next, core.expiry());
        established = core.handshake_completed() && !core.end();
        changes = core.take_changes();
    }
    send_batch();
    auto handshake = std::find_if(handshaking_.begin(), handshaking_.end(), [&](const Handshake& h) { return h.conn == conn; });
    if (handshake != handshaking_.end() && (established || conn->end())) {
        admission_.ended(handshake->from, handshake->validated);
        handshaking_.erase(handshake);
        if (established) {
            std::vector<WakeHandle> waiters;
            {
                std::lock_guard g(mutex_);
                accepted_.push_back(conn);
                waiters.swap(accept_waiters_);
            }
            for (const auto& w : waiters) w.notify();
        }
    }
    if (changes) conn->changed(changes);
    return more;
}

void EndpointDriver::send(const UdpEndpoint& to, std::span<const std::uint8_t> bytes) {
    if (!outgoing_.empty()) {
        outgoing_.push_back(Outgoing{to, Bytes(bytes.begin(), bytes.end())});
        return;
    }
    batch_.push_back(Batched{to, batch_bytes_.size(), bytes.size()});
    batch_bytes_.insert(batch_bytes_.end(), bytes.begin(), bytes.end());
}

void EndpointDriver::send_batch() {
    if (batch_.empty()) return;
    batch_view_.clear();
    for (const Batched& b : batch_)
        batch_view_.push_back(OutgoingDatagram{b.to, std::span<const std::uint8_t>(batch_bytes_).subspan(b.offset, b.size)});
    std::span<const OutgoingDatagram> left(batch_view_);
    while (!left.empty()) {
        const BatchSent r = socket_->try_send_batch(left);
        if (observer_) {
            const Timestamp now = now_timestamp();
            for (const auto& d : left.first(r.sent)) observer_(true, d.to, d.bytes.size(), now);
        }
        left = left.subspan(r.sent);
        if (left.empty() || !r.error) break;
        if (r.error == asio::error::would_block || r.error == asio::error::try_again) {
            // Copied into the queue, which waits for the socket.
            for (const auto& d : left) outgoing_.push_back(Outgoing{d.to, Bytes(d.bytes.begin(), d.bytes.end())});
            break;
        }
        // Any other send error loses this datagram; QUIC recovers as from a loss.
        left = left.subspan(1);
    }
    batch_.clear();
    batch_bytes_.clear();
}

asio::awaitable<void> EndpointDriver::flush_outgoing() {
    while (!outgoing_.empty()) {
        const Outgoing& o = outgoing_.front();
        const auto ec = socket_->try_send(o.to, o.bytes);
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
            co_await socket_->wait_writable();
            if (stopping_ && !socket_->local_address()) break;
            continue;
        }
        if (!ec && observer_) observer_(true, o.to, o.bytes.size(), now_timestamp());
        outgoing_.pop_front();
    }
}

void EndpointDriver::on_datagram(std::span<const std::uint8_t> datagram, const UdpEndpoint& from, Timestamp now) {
    ngtcp2_version_cid vc;
    const int rv = ngtcp2_pkt_decode_version_cid(&vc, datagram.data(), datagram.size(), connection_id_length);
    if (rv != 0) return;  // not QUIC, or a version this endpoint does not speak
    if (auto it = by_id_.find(std::span<const std::uint8_t>(vc.dcid, vc.dcidlen)); it != by_id_.end()) {
        const std::shared_ptr<QuicConnection> conn = it->second;
        unsigned changes;
        {
            std::lock_guard g(conn->mutex_);
            conn->core_->receive(datagram, from, now);
            for (auto& id : conn->core_->take_new_ids()) by_id_[id] = conn;
            changes = conn->core_->take_changes();
        }
        if (changes) note_changes(conn, changes);
        return;
    }
    if (!server_tls_ || stopping_) return;
    {
        std::lock_guard g(mutex_);
        if (closed_) return;
    }
    admit(datagram, from, now);
}

void EndpointDriver::admit(std::span<const std::uint8_t> datagram, const UdpEndpoint& from, Timestamp now) {
    ngtcp2_pkt_hd hd;
    // Also refuses Initials in datagrams under 1,200 bytes, so that a Retry is always far
    // smaller than what it answers.
    if (ngtcp2_accept(&hd, datagram.data(), datagram.size()) != 0) return;
    std::optional<ngtcp2_cid> retried_from;
    if (RetryTokens::carries_retry_token(hd)) {
        retried_from = retry_tokens_.check(hd, from, now);
        // A forged, stale or foreign token: dropped as cheaply as it came; a real client that
        // held it times out.
        if (!retried_from) return;
    }
    const bool validated = retried_from.has_value();
    switch (admission_.judge(from.address(), validated)) {
    case InitialVerdict::drop:
        return;
    case InitialVerdict::retry:
        // Answered at once, never queued: a Retry lost to a full socket is one the client's
        // retransmission asks for again.
        if (auto packet = retry_tokens_.retry(hd, from, now)) {
            if (!socket_->try_send(from, *packet) && observer_) observer_(true, from, packet->size(), now);
        }
        return;
    case InitialVerdict::accept:
        break;
    }
    auto core = QuicCore::accept(server_tls_, transport_, hd, local_.value_or(UdpEndpoint{}), from, secret_, now,
                                 retried_from);
    if (!core) return;
    auto conn = std::make_shared<QuicConnection>(std::move(core).value(), kicker());
    {
        std::lock_guard g(conn->mutex_);
        conn->core_->receive(datagram, from, now);
        for (auto& id : conn->core_->take_new_ids()) by_id_[id] = conn;
    }
    connections_.push_back(conn);
    handshaking_.push_back(Handshake{conn, from.address(), validated});
    admission_.started(from.address(), validated);
}

std::function<void()> EndpointDriver::kicker() {
    return [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->kick();
    };
}

void EndpointDriver::kick() {
    // Read only on the strand, where it is written.
    if (strand_.running_in_this_thread() && in_read_turn_) return;
    waker_->notify();
}

void EndpointDriver::note_changes(const std::shared_ptr<QuicConnection>& conn, unsigned changes) {
    for (auto& [c, what] : batch_changes_)
        if (c == conn) {
            what |= changes;
            return;
        }
    batch_changes_.emplace_back(conn, changes);
}

void EndpointDriver::tell_changes() {
    for (const auto& [conn, what] : batch_changes_) conn->changed(what);
    batch_changes_.clear();
}

// --- operations from any thread ------------------------------------------------------------

asio::awaitable<std::optional<std::shared_ptr<QuicConnection>>> EndpointDriver::accept() {
    Waker waker(co_await asio::this_coro::executor);
    for (;;) {
        {
            std::lock_guard g(mutex_);
            if (!accepted_.empty()) {
                auto c = std::move(accepted_.front());
                accepted_.pop_front();
                co_return c;
            }
            if (closed_) co_return std::nullopt;
            accept_waiters_.push_back(waker.handle());
        }
        co_await waker.wait();
    }
}

asio::awaitable<Result<std::shared_ptr<QuicConnection>, LinkError>> EndpointDriver::connect(UdpEndpoint remote,
                                                                                           std::string server_name) {
    using R = Result<std::shared_ptr<QuicConnection>, LinkError>;
    auto self = shared_from_this();
    std::shared_ptr<QuicConnection> conn;
    std::string failure;
    // Created on the strand, where the connection table lives.
    co_await asio::dispatch(strand_, asio::use_awaitable);
    {
        bool closed;
        {
            std::lock_guard g(mutex_);
            closed = closed_ || stopping_;
        }
        if (closed) {
            failure = "endpoint closed";
        } else {
            UdpEndpoint local = local_.value_or(UdpEndpoint{});
            auto core = QuicCore::connect(client_tls_, transport_, local, remote, server_name, secret_, now_timestamp());
            if (!core) {
                failure = core.error();
            } else {
                conn = std::make_shared<QuicConnection>(std::move(core).value(), kicker());
                {
                    std::lock_guard g(conn->mutex_);
                    for (auto& id : conn->core_->take_new_ids()) by_id_[id] = conn;
                }
                connections_.push_back(conn);
                waker_->notify();
            }
        }
    }
    if (!conn) co_return R(err(Transport{failure}));
    auto poll = [&]() -> std::optional<R> {
        if (auto end = conn->core_->end()) return R(err(link_error_from_quic(*end)));
        if (conn->core_->handshake_completed()) return R(conn);
        return std::nullopt;
    };
    co_return co_await conn->wait_until(poll, change::established, false);
}

void EndpointDriver::close_all(std::uint16_t code, Bytes reason) {
    {
        std::lock_guard g(mutex_);
        closed_ = true;
    }
    asio::dispatch(strand_, [self = shared_from_this(), code, reason = std::move(reason)] {
        self->close_all_on_strand(code, reason);
    });
}

void EndpointDriver::close_all_on_strand(std::uint16_t code, const Bytes& reason) {
    std::vector<WakeHandle> waiters;
    {
        std::lock_guard g(mutex_);
        closed_ = true;
        waiters.swap(accept_waiters_);
    }
    for (const auto& w : waiters) w.notify();
    for (const auto& c : connections_) c->close(code, reason);
    waker_->notify();
}

void EndpointDriver::close_all_stopped(std::uint16_t code) {
    {
        std::lock_guard g(mutex_);
        closed_ = true;
        accept_waiters_.clear();
    }
    stopping_ = true;
    // Nobody is woken: no coroutine is left to run, and the peers learn of the close from the
    // packet instead of waiting for their idle time-out.
    const Timestamp now = now_timestamp();
    for (const auto& c : connections_) {
        std::lock_guard g(c->mutex_);
        c->core_->close(code, {}, now);
        c->core_->write(now, [&](const UdpEndpoint& to, std::span<const std::uint8_t> bytes) { socket_->try_send(to, bytes); }, 1);
    }
}

void EndpointDriver::shutdown() {
    asio::dispatch(strand_, [self = shared_from_this()] {
        self->close_all_on_strand(0, {});
        self->stopping_ = true;
        self->waker_->notify();
    });
}

}  // namespace zanur::link
