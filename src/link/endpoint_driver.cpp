#include "link/endpoint_driver.hpp"

#include <algorithm>

#include <future>

#include <boost/asio/this_coro.hpp>
#include <openssl/rand.h>

#include "common/memory_release.hpp"
#include "common/waker.hpp"

namespace zanur::link {

namespace asio = boost::asio;

namespace {
constexpr std::size_t receive_calls = 4;          // receive calls per wake-up
// Datagrams per connection and turn: a turn's fixed costs (the wait on the sockets, a read
// attempt, waking the connection's writer) are spread over up to ~180 KB.
constexpr std::size_t write_budget = 128;
constexpr std::size_t max_outgoing = 256;         // datagrams waiting for the socket
// An Initial waits in the admission's line only in a datagram no larger than a path's usual MTU
// allows: the line's memory stays within a megabyte. A larger one is let in at once or dropped.
constexpr std::size_t max_waiting_initial = 1500;
// How long a stopping endpoint waits for its socket to take its closes.
constexpr Timestamp stop_grace = 1'000'000'000;
}  // namespace

EndpointDriver::EndpointDriver(std::shared_ptr<QuicUdpSocket> socket, std::shared_ptr<const TlsConfig> server_tls,
                               std::shared_ptr<const TlsConfig> client_tls, std::shared_ptr<const TransportConfig> transport)
    : socket_(std::move(socket)), server_tls_(std::move(server_tls)), client_tls_(std::move(client_tls)),
      transport_(std::move(transport)), admission_(transport_->accept),
      retry_tokens_(transport_->accept.retry_token_lifetime), socket_fd_(socket_->native_handle()) {
    // From OpenSSL: an endpoint that never sees a handshake never loads GnuTLS.
    RAND_priv_bytes(secret_.data(), static_cast<int>(secret_.size()));
    if (auto local = socket_->local_address()) local_ = *local;
}

Result<void, std::string> EndpointDriver::start(std::shared_ptr<LinkReactor> reactor) {
    if (socket_fd_ < 0) return err(std::string("the socket has no descriptor to wait on"));
    reactor_ = std::move(reactor);
    if (!reactor_->add(shared_from_this())) return err(std::string("the link thread has stopped"));
    return {};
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
    post([this, observer = std::move(observer)]() mutable { observer_ = std::move(observer); });
}

// --- turns on the link thread ----------------------------------------------------------------

Timestamp EndpointDriver::next_turn() const {
    if (kicked_.load(std::memory_order_acquire) || readable_ || (writable_ && !outgoing_.empty())) return 0;
    return next_;
}

void EndpointDriver::note_ready(bool readable, bool writable) {
    readable_ |= readable;
    writable_ |= writable;
}

bool EndpointDriver::write_watch_changed() {
    const bool wanted = !outgoing_.empty();
    if (wanted == watching_writes_) return false;
    watching_writes_ = wanted;
    return true;
}

void EndpointDriver::turn(std::span<ReceiveSlot> slots) {
    // Kicks from here on ask for another turn; those before are served by this one.
    kicked_.store(false, std::memory_order_release);
    run_tasks();
    if (stopping_) readable_ = false;  // nothing more is read
    if (readable_) read_datagrams(slots);
    if (stopping_) forget_line();
    else serve_line(now_timestamp());
    Timestamp next = admission_.next_check_ns().value_or(UINT64_MAX);
    const bool more = drive_turn(now_timestamp(), next);
    flush_outgoing();
    tell_acknowledged();
    // Once a churn of connections is over, what the allocator kept of them goes back; with none
    // waiting for a handshake place, the thread wakes for it at the end of the quiet spell.
    const bool line_empty = admission_.waiting() == 0;
    if (churn_.over(line_empty, admission_instant(now_timestamp()))) release_free_memory();
    if (const auto due = churn_.due(); due && line_empty) next = std::min(next, admission_ns(*due));
    // Closes went out (nothing more will be read), or the socket would not take them.
    if (stopping_ && (outgoing_.empty() || connections_.empty() || now_timestamp() >= stop_deadline_)) done_ = true;
    // A connection with more to send comes back at once, after a look at the sockets:
    // acknowledgements open the window.
    next_ = more && outgoing_.empty() ? 0 : next;
    if (stopping_) next_ = std::min(next_, stop_deadline_);
}

void EndpointDriver::stop_now(std::span<ReceiveSlot> slots) {
    run_tasks();  // a close with its own code comes first
    close_all_in_turn(0, {});
    stopping_ = true;
    stop_deadline_ = now_timestamp();
    turn(slots);
    finish();
}

void EndpointDriver::finish() {
    {
        std::lock_guard g(tasks_mutex_);
        if (finished_) return;
        finished_ = true;
    }
    // Tasks posted before the end still run: a connection waiting to be adopted ends.
    stopping_ = true;
    run_tasks();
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
    forget_line();
    by_id_.clear();
    finished_signal_.set_value();
}

void EndpointDriver::read_datagrams(std::span<ReceiveSlot> slots) {
    for (std::size_t call = 0; call < receive_calls; ++call) {
        auto filled = socket_->try_receive_batch(slots);
        if (!filled) {
            const auto ec = filled.error();
            if (ec == asio::error::would_block || ec == asio::error::try_again) {
                readable_ = false;
                return;
            }
            if (ec == asio::error::bad_descriptor || ec == asio::error::operation_aborted) {
                readable_ = false;
                stopping_ = true;
                stop_deadline_ = now_timestamp();
                return;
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
        send_retries(now);
        // Readers learn of new data at once, once per connection and batch, not per datagram;
        // what they write back leaves in this turn's writing, without another turn.
        in_read_phase_ = true;
        tell_changes();
        in_read_phase_ = false;
        if (*filled < slots.size()) {
            // Drained: every later arrival is a new edge that the link thread's wait reports.
            readable_ = false;
            return;
        }
    }
}

bool EndpointDriver::post(std::function<void()> task) {
    {
        std::lock_guard g(tasks_mutex_);
        if (finished_) return false;
        tasks_.push_back(std::move(task));
    }
    kicked_.store(true, std::memory_order_release);
    if (!reactor_->on_thread()) reactor_->wake();
    return true;
}

void EndpointDriver::run_tasks() {
    std::vector<std::function<void()>> tasks;
    {
        std::lock_guard g(tasks_mutex_);
        if (tasks_.empty()) return;
        tasks.swap(tasks_);
    }
    for (auto& t : tasks) t();
}

bool EndpointDriver::drive_turn(Timestamp now, Timestamp& next) {
    bool more = false;
    // Connections are serviced in turn, those that something happened to: a datagram, a kick or
    // their timer; a connection that still has packets after its budget makes the loop come back
    // at once.
    // By index: servicing a connection never adds to or takes from the list.
    for (std::size_t i = 0; i < connections_.size(); ++i) {
        QuicConnection& conn = *connections_[i];
        if (!conn.service_due_.exchange(false, std::memory_order_acq_rel) && conn.next_expiry_ > now) {
            next = std::min(next, conn.next_expiry_);
            continue;
        }
        more |= service(connections_[i], now, next);
    }
    const auto finished = std::erase_if(connections_, [&](const std::shared_ptr<QuicConnection>& c) {
        if (!c->finished_) return false;
        std::lock_guard g(c->mutex_);
        for (const auto& id : c->core_->all_ids()) by_id_.erase(id);
        return true;
    });
    if (finished > 0) {
        // Routes left behind by a forgotten connection (retired ids it no longer lists).
        std::erase_if(by_id_, [&](const auto& route) {
            return std::find(connections_.begin(), connections_.end(), route.second) == connections_.end();
        });
        for (std::size_t i = 0; i < finished; ++i) churn_.left(admission_instant(now));
    }
    return more;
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
        if (more) conn->service_due_.store(true, std::memory_order_release);
        for (auto& id : core.take_new_ids()) by_id_[id] = conn;
        for (auto& id : core.take_retired_ids()) by_id_.erase(id);
        conn->next_expiry_ = core.expiry();
        conn->finished_ = core.finished(now);
        next = std::min(next, conn->next_expiry_);
        established = core.handshake_completed() && !core.end();
        changes = core.take_changes();
        // Its session proved the password: the handshake's start is given back to its address.
        if (conn->owed_start_ && established && !core.receive_limited()) {
            admission_.proven(*conn->owed_start_, now);
            conn->owed_start_.reset();
        }
    }
    send_batch();
    if (established || conn->end()) handshake_over(conn, established, now);
    if (changes) conn->changed(changes);
    return more;
}

void EndpointDriver::handshake_over(const std::shared_ptr<QuicConnection>& conn, bool established, Timestamp now) {
    const auto handshake =
        std::find_if(handshaking_.begin(), handshaking_.end(), [&](const Handshake& h) { return h.conn == conn; });
    if (handshake == handshaking_.end()) return;
    if (established) admission_.completed(handshake->number, now);
    else admission_.ended(handshake->number, now);
    handshaking_.erase(handshake);
    if (!established) return;
    std::vector<WakeHandle> waiters;
    {
        std::lock_guard g(mutex_);
        accepted_.push_back(conn);
        waiters.swap(accept_waiters_);
    }
    for (const auto& w : waiters) w.notify();
}

void EndpointDriver::send_retries(Timestamp now) {
    if (retries_.empty()) return;
    std::vector<OutgoingDatagram> views;
    views.reserve(retries_.size());
    for (const Outgoing& r : retries_) views.push_back(OutgoingDatagram{r.to, r.bytes});
    std::span<const OutgoingDatagram> left(views);
    while (!left.empty()) {
        const BatchSent r = socket_->try_send_batch(left);
        if (observer_)
            for (const auto& d : left.first(r.sent)) observer_(true, d.to, d.bytes.size(), now);
        left = left.subspan(r.sent);
        if (left.empty() || !r.error || r.error == asio::error::would_block || r.error == asio::error::try_again) break;
        left = left.subspan(1);  // this one is lost; its client asks again
    }
    retries_.clear();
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

void EndpointDriver::flush_outgoing() {
    while (!outgoing_.empty() && writable_) {
        const Outgoing& o = outgoing_.front();
        const auto ec = socket_->try_send(o.to, o.bytes);
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
            writable_ = false;  // the thread waits for the socket's room
            return;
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
        bool completed_now = false;
        {
            std::lock_guard g(conn->mutex_);
            QuicCore& core = *conn->core_;
            const bool completed_before = core.handshake_completed();
            core.receive(datagram, from, now);
            for (auto& id : core.take_new_ids()) by_id_[id] = conn;
            changes = core.take_changes();
            completed_now = !completed_before && core.handshake_completed() && !core.end();
        }
        // A handshake this datagram completed holds no place from now on: an Initial later in the
        // same batch must not find it still a stranger's, to be given up.
        if (completed_now) handshake_over(conn, true, now);
        conn->service_due_.store(true, std::memory_order_release);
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

// The line's questions, answered for the endpoint: the Initials waiting in it are kept whole by
// number beside it, and asking for a place starts the handshake when the admission gives one.
class EndpointDriver::LineAnswers final : public admission::LineOwner {
public:
    LineAnswers(EndpointDriver& driver, Timestamp now) : driver_(driver), now_(now) {}

    std::optional<admission::Refusal> ask(const admission::Asking& asking) override {
        if (!driver_.waiting_initials_.contains(asking.id)) return std::nullopt;  // gone: nothing to start
        const InitialJudgement judgement = driver_.admission_.judge_tokened(asking.source, now_, asking.weighing);
        if (judgement.verdict != InitialVerdict::accept) return judgement.why.value_or(admission::Refusal::NoPlace);
        const auto w = driver_.take_waiting(asking.id);
        driver_.start_handshake(w->datagram, w->from, w->retried_from, judgement, now_);
        return std::nullopt;
    }

    admission::Standing standing(std::string_view source) override {
        return driver_.admission_.standing(source, now_);
    }
    std::size_t holds(std::string_view source) override { return driver_.admission_.unproven_held_by(source); }

    // Dropped: its client's retransmission, if any comes, is a newcomer.
    void leaves(std::uint64_t id, std::string_view source, admission::Charge charge) override {
        (void)driver_.take_waiting(id);
        driver_.admission_.settle(source, charge, now_);
    }

private:
    EndpointDriver& driver_;
    Timestamp now_;
};

void EndpointDriver::admit(std::span<const std::uint8_t> datagram, const UdpEndpoint& from, Timestamp now) {
    ngtcp2_pkt_hd hd;
    // Also refuses Initials in datagrams under 1,200 bytes, so that a Retry is always far
    // smaller than what it answers.
    if (ngtcp2_accept(&hd, datagram.data(), datagram.size()) != 0) return;
    // An address that spent its budget costs no more than this: no token check, no Retry.
    if (admission_.spent(from.address(), now)) return;
    if (RetryTokens::carries_retry_token(hd)) {
        // A forged, stale or foreign token: dropped as cheaply as it came; a real client that
        // held it times out.
        if (const auto retried_from = retry_tokens_.check(hd, from, now)) line_up(datagram, hd, from, *retried_from, now);
        return;
    }
    const InitialJudgement judgement = admission_.judge_tokenless(from.address(), now);
    if (judgement.verdict == InitialVerdict::accept) return start_handshake(datagram, from, std::nullopt, judgement, now);
    // Answered with the batch it came in (send_retries), never queued: a Retry lost to a full
    // socket is one the client's retransmission asks for again.
    if (auto packet = retry_tokens_.retry(hd, from, now)) retries_.push_back(Outgoing{from, std::move(*packet)});
}

void EndpointDriver::line_up(std::span<const std::uint8_t> datagram, const ngtcp2_pkt_hd& hd, const UdpEndpoint& from,
                             const ngtcp2_cid& retried_from, Timestamp now) {
    if (datagram.size() > max_waiting_initial) {
        const std::string source = admission_source(from.address());
        const InitialJudgement judgement = admission_.judge_tokened(source, now);
        if (judgement.verdict == InitialVerdict::accept && admission_.waiting() == 0)
            return start_handshake(datagram, from, retried_from, judgement, now);
        admission_.settle(source, admission::Charge::if_knocking_fast, now);
        return;
    }
    Bytes dcid(hd.dcid.data, hd.dcid.data + hd.dcid.datalen);
    // A retransmission of an Initial that waits keeps its turn, and costs nothing more.
    if (const auto it = waiting_by_dcid_.find(dcid); it != waiting_by_dcid_.end()) {
        if (const auto w = waiting_initials_.find(it->second); w != waiting_initials_.end() && w->second.from == from)
            return;
        // Another sender with the same connection ID: both wait, each its own turn, and the ID
        // names the newer one from now on.
    }
    const std::uint64_t number = next_waiting_++;
    waiting_initials_.emplace(number, WaitingInitial{Bytes(datagram.begin(), datagram.end()), from, retried_from, dcid});
    waiting_by_dcid_[std::move(dcid)] = number;
    LineAnswers answers(*this, now);
    if (admission_.arrive(number, from.address(), now, answers) != admission::WaitingLine::Arrival::waits)
        answers.leaves(number, admission_source(from.address()), admission::Charge::none);
}

std::optional<EndpointDriver::WaitingInitial> EndpointDriver::take_waiting(std::uint64_t number) {
    auto node = waiting_initials_.extract(number);
    if (node.empty()) return std::nullopt;
    // Its connection ID names it only while it waits: a later Initial with the same ID (sent
    // again after its handshake ended) is a newcomer.
    if (const auto by = waiting_by_dcid_.find(node.mapped().dcid); by != waiting_by_dcid_.end() && by->second == number)
        waiting_by_dcid_.erase(by);
    return std::move(node.mapped());
}

void EndpointDriver::serve_line(Timestamp now) {
    const auto due = admission_.next_check_ns();
    if (!due || *due > now) return;
    LineAnswers answers(*this, now);
    admission_.serve(now, answers);
}

void EndpointDriver::forget_line() {
    admission_.clear_line();
    waiting_initials_.clear();
    waiting_by_dcid_.clear();
}

void EndpointDriver::start_handshake(std::span<const std::uint8_t> datagram, const UdpEndpoint& from,
                                     std::optional<ngtcp2_cid> retried_from, const InitialJudgement& judgement,
                                     Timestamp now) {
    ngtcp2_pkt_hd hd;
    if (ngtcp2_accept(&hd, datagram.data(), datagram.size()) != 0) return;
    const bool validated = retried_from.has_value();
    auto core = QuicCore::accept(server_tls_, transport_, hd, local_.value_or(UdpEndpoint{}), from, secret_, now,
                                 retried_from);
    // The Initial must be read, and its handshake begun, before it may take anything's place:
    // one that carries nothing readable is forgotten, answered at most by the one close its TLS
    // refusal asks for. The connection made for it is paid for all the same.
    if (!core || !core.value()->receive(datagram, from, now) || core.value()->end()) {
        admission_.unreadable(from.address(), validated, now);
        if (!core) return;
        core.value()->write(now, [&](const UdpEndpoint& to, std::span<const std::uint8_t> bytes) { send(to, bytes); }, 1);
        send_batch();
        return;
    }
    if (judgement.gives_way) give_way(*judgement.gives_way);
    auto conn = std::make_shared<QuicConnection>(std::move(core).value(), kicker());
    {
        std::lock_guard g(conn->mutex_);
        for (auto& id : conn->core_->take_new_ids()) by_id_[id] = conn;
    }
    conn->owed_start_ = from.address();
    connections_.push_back(conn);
    handshaking_.push_back(Handshake{conn, admission_.started(from.address(), validated, judgement, now)});
}

void EndpointDriver::give_way(std::uint64_t handshake) {
    const auto it = std::find_if(handshaking_.begin(), handshaking_.end(),
                                 [&](const Handshake& h) { return h.number == handshake; });
    if (it == handshaking_.end()) return;
    // Its client learns of the end from the one close it is sent; the connection, a stranger's,
    // is forgotten once that is out. The admission ends its place as it takes it over.
    it->conn->close(close_code::ok, {});
    it->conn->owed_start_.reset();
    handshaking_.erase(it);
}

std::function<void()> EndpointDriver::kicker() {
    return [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->kick();
    };
}

void EndpointDriver::kick() {
    if (reactor_->on_thread()) {
        // A reader of this driver's read phase: the writing of the same turn sends it.
        if (!in_read_phase_) kicked_.store(true, std::memory_order_release);
        return;
    }
    kicked_.store(true, std::memory_order_release);
    reactor_->wake();
}

void EndpointDriver::adopt(const std::shared_ptr<QuicConnection>& conn) {
    unsigned what = 0;
    {
        std::lock_guard g(conn->mutex_);
        if (stopping_) {
            conn->core_->close(0, {}, now_timestamp());
            what = conn->core_->take_changes();
        } else {
            for (auto& id : conn->core_->take_new_ids()) by_id_[id] = conn;
        }
    }
    if (stopping_) {
        conn->changed(what | change::ended);
        return;
    }
    connections_.push_back(conn);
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
    for (const auto& [conn, what] : batch_changes_) {
        if (what & change::acknowledged) note_acknowledged(conn);
        if (const unsigned rest = what & ~change::acknowledged) conn->changed(rest);
    }
    batch_changes_.clear();
}

void EndpointDriver::note_acknowledged(const std::shared_ptr<QuicConnection>& conn) {
    if (std::find(acknowledged_.begin(), acknowledged_.end(), conn) == acknowledged_.end()) acknowledged_.push_back(conn);
}

void EndpointDriver::tell_acknowledged() {
    for (const auto& conn : acknowledged_) conn->changed(change::acknowledged);
    acknowledged_.clear();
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
    {
        std::lock_guard g(mutex_);
        if (closed_) co_return R(err(Transport{"endpoint closed"}));
    }
    // Made here and handed to the thread, which owns the connection table; nothing drives
    // the connection before the thread has it.
    auto core = QuicCore::connect(client_tls_, transport_, local_.value_or(UdpEndpoint{}), remote, server_name, secret_,
                                  now_timestamp());
    if (!core) co_return R(err(Transport{core.error()}));
    auto conn = std::make_shared<QuicConnection>(std::move(core).value(), kicker());
    if (!post([this, conn] { adopt(conn); })) co_return R(err(Transport{"endpoint closed"}));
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
    post([this, code, reason = std::move(reason)] { close_all_in_turn(code, reason); });
}

void EndpointDriver::close_all_in_turn(std::uint16_t code, const Bytes& reason) {
    std::vector<WakeHandle> waiters;
    {
        std::lock_guard g(mutex_);
        closed_ = true;
        waiters.swap(accept_waiters_);
    }
    for (const auto& w : waiters) w.notify();
    for (const auto& c : connections_) c->close(code, reason);
}

void EndpointDriver::close_all_stopped(std::uint16_t code) {
    // The thread does not depend on the runtime: it sends the closes, and the peers learn of
    // them from the packets instead of waiting for their idle time-out.
    auto sent = std::make_shared<std::promise<void>>();
    auto done = sent->get_future();
    {
        std::lock_guard g(mutex_);
        closed_ = true;
    }
    // The task after the closes runs in the thread's next turn, after the closes were written.
    if (!post([this, code] { close_all_in_turn(code, {}); })) return;
    if (!post([this, sent] { post([sent] { sent->set_value(); }); })) return;
    done.wait_for(std::chrono::seconds(1));
}

void EndpointDriver::shutdown() {
    const bool posted = post([this] {
        close_all_in_turn(0, {});
        stopping_ = true;
        stop_deadline_ = now_timestamp() + stop_grace;
    });
    if (posted && !reactor_->on_thread()) finished_future_.wait();
}

}  // namespace zanur::link
