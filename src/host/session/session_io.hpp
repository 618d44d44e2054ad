// A session's side of its connection: the reader pump, the write side, the engine's command
// channel and the one Waker the session's waits sleep on; plus the frame writers.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/steady_time.hpp"
#include "common/waker.hpp"
#include "host/core/peer_records.hpp"
#include "host/net/byte_transport.hpp"
#include "host/session/frame_pump.hpp"
#include "vexo/channel/records.hpp"

namespace zanur::host::session {

using Deadline = std::chrono::steady_clock::time_point;

struct SessionIo {
    // On the session's strand: the pump reads there and the session writes there. The waits
    // run on `time` (the system's steady clock; tests give a manual one).
    SessionIo(const boost::asio::any_io_executor& executor, std::shared_ptr<net::ByteTransport> transport,
              core::SessionReceiver& commands, std::shared_ptr<const SteadyTime> time = system_steady_time());

    std::shared_ptr<net::ByteTransport> transport;
    FramePump pump;
    core::SessionReceiver& commands;
    Waker waker;
    std::shared_ptr<const SteadyTime> time;
};

// The controller's next frame or an order of the engine, whichever is ready first (tried in a
// random order on every poll), or the deadline.
struct FrameOrOrder {
    enum class Kind { frame, order, deadline } kind = Kind::deadline;
    std::optional<PumpItem> item;                   // kind frame
    std::optional<core::EngineToPeer> order;      // kind order; none: the channel closed
};
boost::asio::awaitable<FrameOrOrder> next_frame_or_order(SessionIo& io, Deadline deadline);

// Sleeps until `until` (or the deadline, if sooner); true when the deadline cut it short.
boost::asio::awaitable<bool> sleep_until(SessionIo& io, Deadline until, Deadline deadline);

// Writes all bytes; false on an error or a write that takes nothing.
boost::asio::awaitable<bool> write_all(net::ByteTransport& out, std::span<const std::uint8_t> bytes);

// One frame, written whole (not flushed).
boost::asio::awaitable<bool> write_frame(net::ByteTransport& out, std::uint8_t type,
                                         std::span<const std::uint8_t> payload);

// A refusal frame (type 0x7F, one byte) written and flushed; errors are dropped.
boost::asio::awaitable<void> send_refusal(net::ByteTransport& out, std::uint8_t code);

// [code][payload] sealed as one record and written (not flushed). The send counter advances.
boost::asio::awaitable<bool> send_sealed(net::ByteTransport& out, vexo::channel::ChannelKeys& keys, std::uint8_t code,
                                         std::span<const std::uint8_t> payload);

}  // namespace zanur::host::session
