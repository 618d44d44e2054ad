// An in-memory duplex byte pipe: what the engine reads and writes for a WebSocket client.
// Each direction holds at most 262,144 bytes (four pieces of at most 65,536); a writer waits
// while its direction is full. Shutting down one end's sending side makes the other end read
// the end of the stream after what is buffered; closing an end does that for both directions.
// The other end's peer_left() is true at once, even while this end's last bytes still wait for
// room (it reads them before the end of the stream all the same); and an end can be given a look
// of its own at the other end's client (the WebSocket's socket).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "common/mpsc.hpp"
#include "common/waker.hpp"
#include "host/net/byte_transport.hpp"

namespace zanur::host::web {

inline constexpr std::size_t pipe_piece = 65'536;
inline constexpr std::size_t pipe_pieces = 4;

class PipeEnd final : public net::ByteTransport {
public:
    using Piece = std::vector<std::uint8_t>;
    // `out_left` is set once this end's client has left; `in_left` is the other end's.
    PipeEnd(mpsc<Piece>::Sender out, mpsc<Piece>::Receiver in, std::shared_ptr<std::atomic<bool>> out_left,
            std::shared_ptr<std::atomic<bool>> in_left)
        : out_(std::move(out)), in_(std::move(in)), out_left_(std::move(out_left)), in_left_(std::move(in_left)) {}

    boost::asio::awaitable<Result<std::size_t, net::TransportError>> read_some(std::span<std::uint8_t> out) override;
    boost::asio::awaitable<Result<std::size_t, net::TransportError>> write_some(
        std::span<const std::uint8_t> bytes) override;
    boost::asio::awaitable<Result<std::size_t, net::TransportError>> write_list(
        std::span<const std::span<const std::uint8_t>> buffers) override;
    bool supports_write_list() const override { return false; }
    boost::asio::awaitable<Result<void, net::TransportError>> flush() override;
    boost::asio::awaitable<Result<void, net::TransportError>> shutdown() override;
    void abort_reads() override;
    // The other end has shut its sending side down or said that its client left (the
    // WebSocket's client left), or the look at that client says it left.
    bool peer_left() override {
        return !in_ || in_left_->load(std::memory_order_acquire) || in_->senders_gone() || (look_ && look_());
    }
    // How this end sees, beyond what the other end said, whether the other end's client left;
    // given before this end is handed to its reader, and called from any thread.
    void look_at_peer(std::function<bool()> look) { look_ = std::move(look); }

    // The next piece the other end wrote (what is left of it, when read_some took part of it),
    // without copying it; an empty piece at the end of the stream.
    boost::asio::awaitable<Result<Piece, net::TransportError>> read_piece();
    // Writes every byte, waiting for room; false when the other end has gone.
    boost::asio::awaitable<bool> write_all(std::span<const std::uint8_t> bytes);
    // Ends the sending side at once: the other end reads the end of the stream, and its
    // peer_left() is true at once, whatever write of this end still waits for room.
    void shutdown_send() {
        client_left();
        out_.reset();
    }
    // Ends both directions.
    void close();

private:
    // This end's side is over while a write of this end may still wait for room: the other end's
    // peer_left() is true from now on. What is queued or waiting is still read, in order, before
    // the end of the stream.
    void client_left() { out_left_->store(true, std::memory_order_release); }
    // Waits until a piece, or part of one, is pending; false at the end of the stream.
    boost::asio::awaitable<Result<bool, net::TransportError>> await_pending();

    std::optional<mpsc<Piece>::Sender> out_;
    std::optional<mpsc<Piece>::Receiver> in_;
    std::shared_ptr<std::atomic<bool>> out_left_;
    std::shared_ptr<std::atomic<bool>> in_left_;
    Piece pending_;  // the rest of a piece already taken
    std::size_t pending_at_ = 0;
    std::unique_ptr<Waker> waker_;
    bool aborted_ = false;
    std::function<bool()> look_;
};

std::pair<std::unique_ptr<PipeEnd>, std::unique_ptr<PipeEnd>> make_pipe();

}  // namespace zanur::host::web
