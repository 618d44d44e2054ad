#include "host/net/link_transport.hpp"

#include <algorithm>
#include <deque>
#include <mutex>

#include "common/waker.hpp"
#include "link/link_connection.hpp"

namespace zanur::host::net {

namespace asio = boost::asio;

namespace {

// What the link's events leave for the transport; shared with the link's tasks.
class LinkStreamState final : public link::LinkEventSink {
public:
    LinkStreamState(WakeHandle reader, WakeHandle writer) : reader_(std::move(reader)), writer_(std::move(writer)) {}

    void on_event(std::vector<std::uint8_t> message) override {
        if (message.empty()) return;
        const std::uint8_t kind = message[0];
        bool wake_reader = false;
        bool wake_writer = false;
        {
            std::lock_guard g(mutex);
            if (kind == link::event_kind::closed) {
                end = true;
                write_closed = true;
                wake_reader = wake_writer = true;
            } else if (message.size() >= 2 && message[1] == 0) {
                if (kind == link::event_kind::data && message.size() >= 3) {
                    if (!end) queue.emplace_back(message.begin() + 2, message.end());
                    wake_reader = true;
                } else if (kind == link::event_kind::finished) {
                    end = true;
                    wake_reader = true;
                } else if (kind == link::event_kind::writable) {
                    wake_writer = true;
                }
            }
        }
        if (wake_reader) reader_.notify();
        if (wake_writer) writer_.notify();
    }

    std::mutex mutex;
    std::deque<std::vector<std::uint8_t>> queue;
    std::size_t front_used = 0;  // bytes of the front chunk already read
    bool end = false;
    bool write_closed = false;
    bool reads_aborted = false;

private:
    WakeHandle reader_;
    WakeHandle writer_;
};

TransportError broken_pipe() { return TransportError{std::make_error_code(std::errc::broken_pipe)}; }

class LinkTransport final : public ByteTransport {
public:
    LinkTransport(const asio::any_io_executor& ex, std::shared_ptr<link::LinkConnection> connection)
        : connection_(std::move(connection)), read_waker_(ex), write_waker_(ex),
          state_(std::make_shared<LinkStreamState>(read_waker_.handle(), write_waker_.handle())) {}
    ~LinkTransport() override {
        if (!shut_) connection_->close(0);
    }

    bool attach() { return connection_->notify(state_); }

    asio::awaitable<Result<std::size_t, TransportError>> read_some(std::span<std::uint8_t> out) override {
        for (;;) {
            {
                std::lock_guard g(state_->mutex);
                if (state_->reads_aborted) co_return err(TransportError{std::make_error_code(std::errc::operation_canceled)});
                std::size_t copied = 0;
                auto& q = state_->queue;
                while (copied < out.size() && !q.empty()) {
                    const auto& front = q.front();
                    const std::size_t n = std::min(out.size() - copied, front.size() - state_->front_used);
                    std::copy_n(front.begin() + static_cast<std::ptrdiff_t>(state_->front_used), n, out.begin() + copied);
                    copied += n;
                    state_->front_used += n;
                    if (state_->front_used == front.size()) {
                        q.pop_front();
                        state_->front_used = 0;
                    }
                }
                if (copied > 0 || out.empty() || state_->end) co_return copied;
            }
            co_await read_waker_.wait();
        }
    }

    asio::awaitable<Result<std::size_t, TransportError>> write_some(std::span<const std::uint8_t> bytes) override {
        if (shut_ || closed()) co_return err(broken_pipe());
        if (bytes.empty()) co_return std::size_t{0};
        co_await send_ready(link_write_backlog);
        const std::size_t n = std::min(bytes.size(), link_write_piece);
        auto piece = std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        connection_->send_on_channel(0, std::move(piece));
        co_return n;
    }

    // One buffer per call: the link takes messages, not lists.
    asio::awaitable<Result<std::size_t, TransportError>> write_list(
        std::span<const std::span<const std::uint8_t>> buffers) override {
        for (const auto& b : buffers)
            if (!b.empty()) co_return co_await write_some(b);
        co_return std::size_t{0};
    }
    bool supports_write_list() const override { return false; }

    asio::awaitable<Result<void, TransportError>> flush() override {
        co_await send_ready(1);
        co_return Result<void, TransportError>{};
    }

    asio::awaitable<Result<void, TransportError>> shutdown() override {
        if (!shut_) {
            shut_ = true;
            connection_->close(0);
        }
        co_return Result<void, TransportError>{};
    }

    void abort_reads() override {
        {
            std::lock_guard g(state_->mutex);
            state_->reads_aborted = true;
        }
        read_waker_.notify();
    }

    void peer_authenticated() override { connection_->peer_authenticated(); }

    // The stream finished, or the connection ended. Asked of the link itself, which knows it as
    // soon as the datagram that brought it was read: the stream's events follow one by one, and a
    // look between the first bytes' event and the end's must still see the end.
    bool peer_left() override {
        {
            std::lock_guard g(state_->mutex);
            if (state_->end) return true;
        }
        const link::QuicLink& link = *connection_->shared()->link;
        return link.connection().end().has_value() || link.peer_finished(link::link_channel_of(0));
    }

    // Waits on the stream's own events, which bring what heard() looks at: each wakes the reader's
    // waker after it left its news, so none is missed between a look and the wait, whichever
    // thread routes it and however long after the datagram that brought it (data held until the
    // handshake completed is routed in the same turn as the datagram that completed it, while the
    // connection is being handed over). The session's reads, which use the same waker, begin only
    // after this returns.
    asio::awaitable<bool> first_bytes(Waker::clock::time_point deadline) {
        for (;;) {
            if (heard() || quic().end()) co_return true;
            if (Waker::clock::now() >= deadline) co_return false;
            co_await read_waker_.wait_until(deadline);
        }
    }

private:
    link::QuicConnection& quic() const { return connection_->shared()->link->connection(); }

    bool heard() {
        std::lock_guard g(state_->mutex);
        return !state_->queue.empty() || state_->end;
    }

    bool closed() {
        std::lock_guard g(state_->mutex);
        return state_->write_closed;
    }

    // Returns once fewer than `threshold` bytes of channel 0 wait in the link, or the link can
    // no longer send. A writer held back waits for the backlog to drain completely, so it
    // resumes with room for a whole burst.
    asio::awaitable<void> send_ready(std::uint64_t threshold) {
        if (connection_->queued_bytes(0) < threshold) co_return;
        for (;;) {
            if (closed()) co_return;
            if (connection_->backlog_flag(0) == 0) co_return;
            co_await write_waker_.wait();
        }
    }

    std::shared_ptr<link::LinkConnection> connection_;
    Waker read_waker_;
    Waker write_waker_;
    std::shared_ptr<LinkStreamState> state_;
    bool shut_ = false;
};

}  // namespace

asio::awaitable<bool> first_bytes(ByteTransport& transport, Waker::clock::time_point deadline) {
    auto* link = dynamic_cast<LinkTransport*>(&transport);
    if (!link) co_return true;
    co_return co_await link->first_bytes(deadline);
}

std::unique_ptr<ByteTransport> make_link_transport(const asio::any_io_executor& executor,
                                                   std::shared_ptr<link::LinkConnection> connection) {
    auto transport = std::make_unique<LinkTransport>(executor, connection);
    if (!transport->attach()) {
        connection->close(0);
        return nullptr;
    }
    return transport;
}

}  // namespace zanur::host::net
