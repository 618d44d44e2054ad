// Images on their own QUIC stream: the controller proves it holds this very connection (the
// TLS exporter's channel binding) before any image goes on the link's image channel, and the
// session then feeds that channel instead of its sealed byte stream.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "vexo/messages/control.hpp"

namespace zanur::host::session::active {

struct ActiveSession;

// The "quic" member of a control message: checks the controller's binding, answers with the
// binding when it matched and null otherwise, and binds the image stream on a match. Nothing
// happens (and nothing is answered) off a QUIC link, with QUIC images switched off, or once
// bound. The first picture on the bound stream is whole: a full image, or a key frame in video.
void on_quic_request(ActiveSession& s, const vexo::messages::ControlMessage& c, std::chrono::steady_clock::time_point now);

// Hands queued image-stream pieces to the link's image channel (called on every loop turn
// after the write buffer was filled).
void pump_quic_images(ActiveSession& s, std::chrono::steady_clock::time_point now);

// The QUIC connection takes whatever the image stream hands it and sends it at the path's pace,
// so a frame encoded while earlier bytes still wait there only ages in the connection, and the
// screen it shows is that much older when it arrives. The next image job therefore waits while
// more bytes are ahead of it than the path carries in the time a conversion takes (its expected
// µs, at least `LINK_BACKLOG_FLOOR_US`): the new frame then reaches the connection about when the
// path has room for it. The wait is the time the path needs, at the delivery rate, to carry what
// is beyond that, within `LINK_BACKLOG_WAIT`: the rate leans high (it is the largest sample), so
// the job may look again once or twice, and over a stalled link it looks again every 50 ms. None
// when the frame may go now; without a delivery rate nothing waits.
inline constexpr std::int64_t LINK_BACKLOG_FLOOR_US = 10'000;
struct LinkBacklogWait {
    std::chrono::microseconds shortest{2'000};
    std::chrono::microseconds longest{50'000};
};
inline constexpr LinkBacklogWait LINK_BACKLOG_WAIT{};
std::optional<std::chrono::microseconds> link_backlog_wait(std::uint64_t backlog_bytes,
                                                           std::optional<double> delivery_rate,
                                                           std::int64_t conversion_us);

// The bytes ahead of the next image on the bound QUIC image stream: the session's own stream
// queue, the image channel's queued bytes and what the connection holds unsent. 0 until bound.
std::uint64_t image_stream_backlog(ActiveSession& s);

}  // namespace zanur::host::session::active
