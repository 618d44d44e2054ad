#include "host/engine/capture_demand.hpp"

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "host/engine/engine.hpp"
#include "platform/capture/geometry.hpp"

namespace zanur::host::engine {

namespace {

// Participant ids are connection ids in decimal; an id that is not one matches no connection.
std::vector<core::ConnectionId> participant_ids(const participants::Participants& roster) {
    std::vector<core::ConnectionId> ids;
    ids.reserve(roster.members.size());
    for (const auto& [id, member] : roster.members) {
        core::ConnectionId value = 0;
        const char* end = id.data() + id.size();
        auto [p, ec] = std::from_chars(id.data(), end, value);
        if (ec == std::errc{} && p == end && !id.empty()) ids.push_back(value);
    }
    return ids;
}

void send(EngineState& state, capture::CaptureCommand command) { capture::send_capture(state.workers.capture, command); }

}  // namespace

std::pair<std::uint32_t, std::uint32_t> merge_capture_requests(
    const std::map<std::uint64_t, std::pair<std::uint32_t, std::uint32_t>>& requests) {
    std::uint32_t size = 0, rate = 0;
    for (const auto& [id, request] : requests) {
        size = std::max(size, request.first);
        rate = std::max(rate, request.second);
    }
    if (requests.empty() || rate == 0) {
        size = 65'536;
        rate = 30;
    }
    const auto safe = zanur::capture::clamp_capture_request(size, rate);
    return {safe.max_width, safe.fps};
}

void forget_connection(CaptureDemand& demand, std::uint64_t connection) {
    demand.requests.erase(connection);
    if (demand.hold == connection) demand.hold.reset();
    if (demand.warm_for == connection) demand.warm_for.reset();
    demand.cursor_set.erase(connection);
    demand.lighten_requests.erase(connection);
}

void apply_capture_request(EngineState& state) {
    CaptureDemand& demand = state.capture_demand;
    if (state.participants.members.empty()) {
        // While the person decides, the capture gets ready: the first picture of the session is
        // then not also the capture's first, with its fresh device and pages.
        if (state.attach.pending && !demand.running && !demand.disabled && !demand.warm_for) {
            if (!demand.warm) send(state, capture::CaptureCommand{capture::CaptureCommand::Kind::Warm});
            demand.warm = true;
            demand.warm_for = state.attach.pending->connection;
        }
        // Kept from the answer until the session is active: accepted, it has no roster entry yet.
        if (demand.warm_for && !demand.running && !demand.disabled) return;
        if (demand.running || demand.disabled || demand.warm) {
            send(state, capture::CaptureCommand{capture::CaptureCommand::Kind::StopCapture});
            demand.running = false;
            demand.disabled = false;
            demand.warm = false;
            demand.warm_for.reset();
            demand.last_request.reset();
        }
        return;
    }
    if (demand.disabled || demand.hold) return;
    // The maxima run over every request, participant or not.
    const auto request = merge_capture_requests(demand.requests);
    if (demand.running) {
        if (demand.last_request != request)
            send(state, capture::CaptureCommand{capture::CaptureCommand::Kind::Change, request.first, request.second});
    } else {
        send(state, capture::CaptureCommand{capture::CaptureCommand::Kind::Start, request.first, request.second});
        demand.running = true;
        demand.warm = false;
        demand.warm_for.reset();
    }
    demand.last_request = request;
}

void apply_cursor_set(EngineState& state) {
    CaptureDemand& demand = state.capture_demand;
    if (!state.workers.cursor_poller) return;
    const auto ids = participant_ids(state.participants);
    const auto n = ids.size();
    const auto k = static_cast<std::size_t>(
        std::count_if(ids.begin(), ids.end(), [&](core::ConnectionId id) { return demand.cursor_set.contains(id); }));
    const bool stream = k > 0;  // someone takes the cursor as its own stream
    const bool drawn = k < n || n == 0;  // someone does not, so the images must show it
    const std::pair<bool, bool> flags{stream, drawn};
    if (demand.last_cursor_flags == flags) return;
    if (!demand.last_cursor_flags || demand.last_cursor_flags->second != drawn)
        send(state, capture::CaptureCommand{capture::CaptureCommand::Kind::DrawCursor, 0, 0, drawn});
    demand.last_cursor_flags = flags;
    (void)state.workers.cursor_poller->requests.send(
        workers::CursorRequest{stream ? workers::CursorRequest::Kind::Follow : workers::CursorRequest::Kind::StopFollowing, drawn});
}

void apply_lighten(EngineState& state) {
    CaptureDemand& demand = state.capture_demand;
    if (!demand.lighten_worker) return;
    const auto ids = participant_ids(state.participants);
    LightenFlags flags;
    for (const auto& [id, asked] : demand.lighten_requests) {
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) continue;
        flags.wallpaper = flags.wallpaper || asked.wallpaper;
        flags.animations = flags.animations || asked.animations;
        flags.gray_text = flags.gray_text || asked.gray_text;
    }
    if (demand.last_lighten == flags) return;
    demand.last_lighten = flags;
    demand.lighten_worker(flags);
}

void on_capture_failure(EngineState& state, platform::PlatformError error) {
    CaptureDemand& demand = state.capture_demand;
    // A late report after the capture was stopped changes nothing.
    if (!demand.running) return;
    demand.running = false;
    demand.last_request.reset();
    core::emit_event(state.context->links.events, core::event::Notice{core::event::NoticeKind::Capture, error.text()});
    refresh_permission_state(state, true);
    const auto kind = error.kind();
    if (kind == platform::PlatformErrorKind::SystemTooOld || kind == platform::PlatformErrorKind::ScreenRecordingMissing) {
        for (auto& [id, entry] : state.sessions)
            (void)core::try_send_to_session(entry.commands,
                                      core::to_peer::Stop{core::GoodbyeCode::CaptureFailed, core::SessionEndReason::CaptureFailed});
        return;
    }
    // The sessions stay; the capture waits until the roster has emptied.
    demand.disabled = true;
}

}  // namespace zanur::host::engine
