#include "host/session/active/frame_timing.hpp"

#include "host/session/active/active_state.hpp"
#include "host/session/active/image_path.hpp"

namespace zanur::host::session::active {

std::vector<std::uint8_t> frame_timing_message(std::uint32_t frame_id, std::int64_t time_us) {
    const std::uint64_t t = time_us < 0 ? 0 : std::uint64_t(time_us);
    std::vector<std::uint8_t> m;
    m.reserve(13);
    m.push_back(FRAME_TIMING_CODE);
    for (int s = 24; s >= 0; s -= 8) m.push_back(std::uint8_t(frame_id >> s));
    for (int s = 56; s >= 0; s -= 8) m.push_back(std::uint8_t(t >> s));
    return m;
}

void note_frame(active::ActiveSession& s, std::uint32_t frame_id, std::int64_t time_us) {
    if (!s.controller.timing_requested) return;
    active::FramePiece piece;
    piece.message = frame_timing_message(frame_id, time_us);
    s.outgoing.push_piece(std::move(piece));
}

void announce_frame_size(active::ActiveSession& s) {
    const auto g = active::target_geometry(s);
    const std::pair<std::uint32_t, std::uint32_t> pair{g.width, g.fps};
    if (pair == s.rate.announced_geometry) return;
    s.rate.announced_geometry = pair;
    (void)core::post_to_engine(s.shared->links.peer_records, core::peer_record::CaptureRequest{s.connection, g.width, g.fps});
}

}  // namespace zanur::host::session::active
