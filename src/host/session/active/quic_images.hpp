// Images on their own QUIC stream: the controller proves it holds this very connection (the
// TLS exporter's channel binding) before any image goes on the link's image channel, and the
// session then feeds that channel instead of its sealed byte stream.
#pragma once

#include <chrono>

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

}  // namespace zanur::host::session::active
