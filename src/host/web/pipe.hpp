// An in-memory duplex byte pipe: what the engine reads and writes for a WebSocket client.
// Each direction holds at most 262,144 bytes (four pieces of at most 65,536); a writer waits
// while its direction is full. Shutting down one end's sending side makes the other end read
// the end of the stream after what is buffered; closing an end does that for both directions.
#pragma once

#include <cstddef>
#include <cstdint>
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
    PipeEnd(mpsc<Piece>::Sender out, mpsc<Piece>::Receiver in) : out_(std::move(out)), in_(std::move(in)) {}

    boost::asio::awaitable<Result<std::size_t, net::TransportError>> read_some(std::span<std::uint8_t> out) override;
    boost::asio::awaitable<Result<std::size_t, net::TransportError>> write_some(
        std::span<const std::uint8_t> bytes) override;
    boost::asio::awaitable<Result<std::size_t, net::TransportError>> write_list(
        std::span<const std::span<const std::uint8_t>> buffers) override;
    bool supports_write_list() const override { return false; }
    boost::asio::awaitable<Result<void, net::TransportError>> flush() override;
    boost::asio::awaitable<Result<void, net::TransportError>> shutdown() override;
    void abort_reads() override;
    // The other end has shut its sending side down (the WebSocket's client left).
    bool peer_left() override { return !in_ || in_->senders_gone(); }

    // Writes every byte, waiting for room; false when the other end has gone.
    boost::asio::awaitable<bool> write_all(std::span<const std::uint8_t> bytes);
    // Ends the sending side at once (the other end reads the end of the stream).
    void shutdown_send() { out_.reset(); }
    // Ends both directions.
    void close();

private:
    std::optional<mpsc<Piece>::Sender> out_;
    std::optional<mpsc<Piece>::Receiver> in_;
    Piece pending_;  // the rest of a piece already taken
    std::size_t pending_at_ = 0;
    std::unique_ptr<Waker> waker_;
    bool aborted_ = false;
};

std::pair<std::unique_ptr<PipeEnd>, std::unique_ptr<PipeEnd>> make_pipe();

}  // namespace zanur::host::web
