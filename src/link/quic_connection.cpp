#include "link/quic_connection.hpp"

// g++ 12 sees the error variant of a Result returned from a coroutine as maybe uninitialised
// when it copies it into the coroutine's promise; it is always constructed.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace zanur::link {

namespace asio = boost::asio;

QuicConnection::QuicConnection(std::unique_ptr<QuicCore> core, std::function<void()> kick)
    : core_(std::move(core)), kick_(std::move(kick)) {}

void QuicConnection::changed(unsigned what) {
    std::vector<WakeHandle> woken;
    std::shared_ptr<const std::function<void()>> reader;
    {
        std::lock_guard g(mutex_);
        if (what & (change::readable | change::incoming)) reader = reader_;
        std::erase_if(waiters_, [&](Waiter& w) {
            if ((w.interest & what) == 0) return false;
            woken.push_back(w.handle);
            return w.subscription == 0;
        });
    }
    // The reader first: a waiter woken by the end must find the data that came with it routed.
    if (reader) (*reader)();
    for (const auto& w : woken) w.notify();
}

void QuicConnection::set_reader(std::function<void()> reader) {
    std::lock_guard g(mutex_);
    reader_ = std::make_shared<const std::function<void()>>(std::move(reader));
}

std::optional<std::int64_t> QuicConnection::try_accept_stream() {
    std::lock_guard g(mutex_);
    return core_->take_incoming_stream();
}

StreamChunk QuicConnection::try_read(std::int64_t stream, std::size_t max) {
    std::lock_guard g(mutex_);
    StreamChunk chunk;
    chunk.status = core_->read(stream, max, chunk.bytes);
    // The read opened the peer's flow-control window far enough: the driver tells the peer.
    if (chunk.status != ReadStatus::pending && core_->take_credit_due()) kick_locked();
    return chunk;
}

bool QuicConnection::peer_finished(std::int64_t stream) const {
    std::lock_guard g(mutex_);
    return core_->peer_finished(stream);
}

bool QuicConnection::try_write(std::int64_t stream, const SharedBytes& bytes) {
    std::lock_guard g(mutex_);
    if (core_->end() || !core_->can_buffer()) return false;
    if (!core_->append(stream, bytes)) return false;
    kick_locked();
    return true;
}

QuicConnection::Subscription QuicConnection::subscribe(const WakeHandle& handle, unsigned interest) {
    std::lock_guard g(mutex_);
    const std::uint64_t id = ++last_subscription_;
    waiters_.push_back(Waiter{interest | change::ended, handle, id});
    return Subscription(*this, id);
}

void QuicConnection::unsubscribe(std::uint64_t id) {
    std::lock_guard g(mutex_);
    std::erase_if(waiters_, [&](const Waiter& w) { return w.subscription == id; });
}

asio::awaitable<std::optional<std::int64_t>> QuicConnection::accept_stream() {
    // Named first: g++ 12 destroys lambda temporaries of a co_await expression twice.
    auto poll = [this]() -> std::optional<std::optional<std::int64_t>> {
        if (auto id = core_->take_incoming_stream()) return std::optional<std::int64_t>(*id);
        if (core_->end()) return std::optional<std::int64_t>();
        return std::nullopt;
    };
    co_return co_await wait_until(poll, change::incoming, false);
}

Result<std::int64_t, LinkError> QuicConnection::open_stream() {
    std::lock_guard g(mutex_);
    return core_->open_stream();
}

asio::awaitable<Result<void, LinkError>> QuicConnection::write(std::int64_t stream, SharedBytes bytes) {
    using R = Result<void, LinkError>;
    std::optional<LinkError> failure;
    auto poll = [&]() -> std::optional<bool> {
        if (core_->end()) {
            failure = link_error_from_quic(*core_->end());
            return false;
        }
        if (!core_->can_buffer()) return std::nullopt;
        auto appended = core_->append(stream, bytes);
        if (!appended) failure = appended.error();
        return appended.ok();
    };
    if (co_await wait_until(poll, change::acknowledged, true)) co_return R();
    co_return R(err(std::move(*failure)));
}

Result<void, LinkError> QuicConnection::finish(std::int64_t stream) {
    std::lock_guard g(mutex_);
    auto r = core_->finish(stream);
    kick_locked();
    return r;
}

asio::awaitable<StreamChunk> QuicConnection::read(std::int64_t stream, std::size_t max) {
    auto poll = [&]() -> std::optional<StreamChunk> {
        StreamChunk chunk;
        chunk.status = core_->read(stream, max, chunk.bytes);
        if (chunk.status == ReadStatus::pending) return std::nullopt;
        // The read opened the peer's flow-control window far enough: the driver tells the peer.
        if (core_->take_credit_due()) kick_locked();
        return chunk;
    };
    co_return co_await wait_until(poll, change::readable, false);
}

asio::awaitable<ConnectionEnd> QuicConnection::wait_closed() {
    auto poll = [this]() -> std::optional<ConnectionEnd> { return core_->end(); };
    co_return co_await wait_until(poll, change::ended, false);
}

std::optional<ConnectionEnd> QuicConnection::end() const {
    std::lock_guard g(mutex_);
    return core_->end();
}

bool QuicConnection::handshake_completed() const {
    std::lock_guard g(mutex_);
    return core_->handshake_completed();
}

Delivery QuicConnection::delivery() const {
    std::lock_guard g(mutex_);
    return core_->delivery();
}

void QuicConnection::close(std::uint16_t code, std::span<const std::uint8_t> reason) {
    unsigned what;
    {
        std::lock_guard g(mutex_);
        core_->close(code, reason, now_timestamp());
        kick_locked();
        what = core_->take_changes();
    }
    if (what) changed(what);
}

LinkStats QuicConnection::stats() const {
    std::lock_guard g(mutex_);
    return core_->stats();
}

void QuicConnection::set_send_window(std::uint64_t bytes) {
    {
        std::lock_guard g(mutex_);
        core_->set_send_window(bytes);
        kick_locked();
    }
    changed(change::acknowledged);
}

void QuicConnection::lift_receive_limits() {
    std::lock_guard g(mutex_);
    if (!core_->receive_limited()) return;
    core_->lift_receive_limits();
    kick_locked();
}

Result<void, std::string> QuicConnection::export_keying_material(std::span<std::uint8_t> out,
                                                                 std::span<const std::uint8_t> label,
                                                                 std::span<const std::uint8_t> context) const {
    std::lock_guard g(mutex_);
    return core_->export_keying_material(out, label, context);
}

UdpEndpoint QuicConnection::remote_address() const {
    std::lock_guard g(mutex_);
    return core_->remote_address();
}

}  // namespace zanur::link
