// The session's reader pump: one coroutine that owns the read side of the connection and hands
// over whole frames, one at a time, reading again only when the session takes the last one.
// Nothing read is ever dropped between the handshake, the waits and the active phase, because
// no read is cancelled to make way for another source.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/any_io_executor.hpp>

#include "common/wake_handle.hpp"
#include "host/net/byte_transport.hpp"
#include "vexo/channel/wire.hpp"

namespace zanur::host::session {

struct EndOfStream {};
struct ReadFailure {
    std::string text;
};
// A frame, the clean end of the stream, or a read or decoding error (after which nothing more
// comes).
using PumpItem = std::variant<vexo::channel::Frame, EndOfStream, ReadFailure>;

class FramePump {
public:
    // Starts the pump on `executor` (the session's strand). Reads are at most 65,536 bytes.
    FramePump(const boost::asio::any_io_executor& executor, std::shared_ptr<net::ByteTransport> transport,
              std::size_t max_payload);
    ~FramePump();  // stop()
    FramePump(const FramePump&) = delete;
    FramePump& operator=(const FramePump&) = delete;

    // The session's Waker, told when an item is ready.
    void set_waker(const WakeHandle& waker);
    // The next item when one is ready; otherwise asks the pump for one and returns none.
    std::optional<PumpItem> try_take();
    // The largest payload the next frames may carry.
    void set_max_payload(std::size_t max_payload);
    // Ends the pump; a read in progress is abandoned.
    void stop();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace zanur::host::session
