#include "host/session/active/announce.hpp"

#include <limits>

#include "host/facts/host_info.hpp"
#include "host/facts/os_kind.hpp"
#include "host/session/active/dispatch.hpp"
#include "host/session/active/frame_timing.hpp"
#include "host/session/active/image_path.hpp"
#include "host/session/active/requests.hpp"
#include "vexo/channel/wire.hpp"
#include "vexo/messages/control.hpp"
#include "vexo/messages/message_code.hpp"

namespace zanur::host::session::active {

namespace {

bool offers_video(const context::HostContext& shared) { return shared.settings.video_codecs && !shared.settings.video_codecs->empty(); }

}  // namespace

std::vector<std::string> host_capabilities(const ActiveSession& s) {
    const context::HostContext& shared = *s.shared;
    const context::FeatureSwitches& f = shared.settings.features;
    std::vector<std::string> caps;
    const auto add = [&](bool condition, const char* name) {
        if (condition) caps.emplace_back(name);
        return condition;
    };
    const bool files = add(shared.settings.config.file_access != nullptr, "files");
    add(files && shared.settings.config.file_access->allow_write, "files-write");
    const bool input_ext = add(f.input_ext, "input-ext");
    add(input_ext && f.input_block && !f.view_only, "input-block");
    add(input_ext && f.input_draw, "input-draw");
    add(shared.services.capture.state.read([](const capture::CaptureState& c) { return c.screens.size() >= 2; }), "screens");
    const bool tiles = add(s.image.tiles_negotiable, "frame-z");
    add(tiles && f.frame_t, "frame-t");
    add(offers_video(shared), "frame-video");
    add(offers_video(shared), "video-overlay");
    add(shared.services.workers.display_mode.has_value(), "display-mode");
    add(privacy_allowed(s), "host-privacy");
    add(shared.services.workers.virtual_display.has_value(), "virtual-display");
    add(f.exec, "exec");
    add(f.frame_time, "frame-time");
    add(shared.links.cursor.has_value(), "cursor");
    add(shared.settings.lighten_caps[0] || shared.settings.lighten_caps[1] || shared.settings.lighten_caps[2], "host-lighten");
    add(f.system_sound, "frame-audio");
    add(f.microphone, "mic-uplink");
    add(f.microphone, "mic-opus");
    add(s.controller.chat_on, "chat");
    add(shared.links.text_focus.has_value(), "text-focus");
    add(s.controller.participants_on, "participants");
    add(f.sas, "sas");
    add(s.controller.rating_on, "rating");
    add(f.session_record, "session-record");
    add(f.host_power, "host-power");
    add(f.ctrl_alt_del && !f.view_only, "ctrl-alt-del");
    add(f.view_only, "view-only");
    add(s.transport.link != nullptr && f.quic_images, "quic-images");
    add(true, "link-report");
    add(f.webrtc, "webrtc");
    add(shared.settings.unattended_mode, "unattended");
    return caps;
}

bool announce(ActiveSession& s, Instant now) {
    context::HostContext& shared = *s.shared;
    vexo::messages::SessionDescription d;
    d.encoder = shared.settings.config.implementation_label;
    d.caps = host_capabilities(s);
    d.screens = screen_count(shared);
    d.lighten = vexo::messages::LightenRequest{shared.settings.lighten_caps[0], shared.settings.lighten_caps[1], shared.settings.lighten_caps[2]};
    if (shared.settings.video_codecs) d.video = *shared.settings.video_codecs;
    d.hostname = facts::host_name();
    d.os = facts::os_kind();
    if (!shared.settings.config.software_name.empty()) d.app_name = shared.settings.config.software_name;
    d.app_version = shared.settings.config.software_version;
    if (s.device_key_present) {
        const auto window = std::chrono::duration_cast<std::chrono::seconds>(shared.settings.config.controller_ttl).count();
        if (window >= 0 && window <= std::numeric_limits<std::uint32_t>::max()) {
            d.resume_id = shared.tables.session_code.get();
            d.resume_window_s = static_cast<std::uint32_t>(window);
        }
    }
    auto body = vexo::messages::encode_session_info(d);
    if (!body) return false;
    (void)queue_message(s, static_cast<std::uint8_t>(vexo::messages::MessageCode::SessionDescription), *body);

    // The screen and virtual-display lists as they are now; later changes come from the side channels.
    send_screens(s, *screens_snapshot(*s.extras));
    if (auto displays = virtual_displays_snapshot(*s.extras))
        send_vdisplay_reply(s, vexo::messages::display_msg::vdisplay_ok(std::move(*displays)));

    const auto delay = shared.settings.config.image_start_delay;
    if ((s.image.tiles_negotiable || offers_video(shared)) && delay.count() != 0) {
        s.image.stream_on = false;
        s.image.stream_start = now + delay;
    }
    // The newest captured frame of each display is waiting to be sent already.
    active::refresh_all(s, now);
    active::announce_frame_size(s);

    s.rate.arrival.next_deadline = now + std::chrono::milliseconds(10);
    s.rate.arrival.expected_us = static_cast<std::uint64_t>(session_us(s, now)) + 10'000;
    s.tick.emplace(now, shared.settings.config.session_tick);
    (void)s.tick->take(now);  // the first tick is the announcement itself
    return true;
}

}  // namespace zanur::host::session::active
