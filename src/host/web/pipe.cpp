#include "host/web/pipe.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include <boost/asio/this_coro.hpp>

namespace zanur::host::web {

namespace asio = boost::asio;
using net::TransportError;

namespace {

TransportError broken() { return TransportError{std::make_error_code(std::errc::broken_pipe)}; }

// The piece a write takes of `bytes`: as much as one piece holds.
PipeEnd::Piece first_piece(std::span<const std::uint8_t> bytes) {
    const auto n = std::min(bytes.size(), pipe_piece);
    return PipeEnd::Piece(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
}

}  // namespace

asio::awaitable<Result<bool, TransportError>> PipeEnd::await_pending() {
    for (;;) {
        if (aborted_) co_return err(TransportError{std::make_error_code(std::errc::operation_canceled)});
        if (pending_at_ < pending_.size()) co_return true;
        if (!in_) co_return false;
        auto r = in_->try_recv();
        if (r) {
            pending_ = std::move(r).value();
            pending_at_ = 0;
            continue;
        }
        if (r.error() == RecvError::closed) co_return false;
        if (!waker_) {
            waker_ = std::make_unique<Waker>(co_await asio::this_coro::executor);
            in_->set_waker(waker_->handle());
            // A piece written since the poll above notified nobody: poll again before waiting.
            continue;
        }
        co_await waker_->wait();
    }
}

asio::awaitable<Result<std::size_t, TransportError>> PipeEnd::read_some(std::span<std::uint8_t> out) {
    if (out.empty()) co_return std::size_t{0};
    auto pending = co_await await_pending();
    if (!pending) co_return err(pending.error());
    if (!*pending) co_return std::size_t{0};
    const auto n = std::min(out.size(), pending_.size() - pending_at_);
    std::memcpy(out.data(), pending_.data() + pending_at_, n);
    pending_at_ += n;
    co_return n;
}

asio::awaitable<Result<PipeEnd::Piece, TransportError>> PipeEnd::read_piece() {
    auto pending = co_await await_pending();
    if (!pending) co_return err(pending.error());
    if (!*pending) co_return Piece{};
    Piece piece = std::exchange(pending_, {});
    if (pending_at_ > 0) piece.erase(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(pending_at_));
    pending_at_ = 0;
    co_return piece;
}

asio::awaitable<Result<std::size_t, TransportError>> PipeEnd::write_some(std::span<const std::uint8_t> bytes) {
    if (!out_) co_return err(broken());
    if (bytes.empty()) co_return std::size_t{0};
    Piece piece = first_piece(bytes);
    const std::size_t n = piece.size();
    auto sender = *out_;  // kept while waiting, even if this end shuts down meanwhile
    auto r = co_await sender.async_send(std::move(piece));
    if (!r) co_return err(broken());
    co_return n;
}

asio::awaitable<Result<std::size_t, TransportError>> PipeEnd::write_list(
    std::span<const std::span<const std::uint8_t>> buffers) {
    for (const auto& b : buffers)
        if (!b.empty()) co_return co_await write_some(b);
    co_return std::size_t{0};
}

asio::awaitable<Result<void, TransportError>> PipeEnd::flush() { co_return Result<void, TransportError>{}; }

asio::awaitable<Result<void, TransportError>> PipeEnd::shutdown() {
    shutdown_send();
    co_return Result<void, TransportError>{};
}

void PipeEnd::abort_reads() {
    aborted_ = true;
    if (waker_) waker_->notify();
}

asio::awaitable<bool> PipeEnd::write_all(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        auto r = co_await write_some(bytes);
        if (!r) co_return false;
        bytes = bytes.subspan(*r);
    }
    co_return true;
}

void PipeEnd::close() {
    client_left();
    out_.reset();
    in_.reset();
    abort_reads();
}

std::pair<std::unique_ptr<PipeEnd>, std::unique_ptr<PipeEnd>> make_pipe() {
    auto [a_to_b, b_from_a] = mpsc<PipeEnd::Piece>::bounded(pipe_pieces);
    auto [b_to_a, a_from_b] = mpsc<PipeEnd::Piece>::bounded(pipe_pieces);
    auto a_left = std::make_shared<std::atomic<bool>>(false);
    auto b_left = std::make_shared<std::atomic<bool>>(false);
    return {std::make_unique<PipeEnd>(std::move(a_to_b), std::move(a_from_b), a_left, b_left),
            std::make_unique<PipeEnd>(std::move(b_to_a), std::move(b_from_a), b_left, a_left)};
}

}  // namespace zanur::host::web
