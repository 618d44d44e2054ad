#include "host/session/active/requests.hpp"

#include "common/elapsed.hpp"
#include "common/log.hpp"
#include "host/session/active/dispatch.hpp"
#include "host/session/active/image_path.hpp"
#include "vexo/channel/wire.hpp"
#include "vexo/messages/display_msg.hpp"
#include "vexo/messages/exec.hpp"
#include "vexo/messages/message_code.hpp"

namespace zanur::host::session::active {

namespace {

namespace display_msg = vexo::messages::display_msg;
namespace cm = vexo::messages;

constexpr auto control_code = static_cast<std::uint8_t>(vexo::messages::MessageCode::Control);
constexpr auto cursor_state_code = static_cast<std::uint8_t>(vexo::messages::MessageCode::CursorState);

void post(ActiveSession& s, core::PeerToEngine record) {
    // A closed engine channel drops the record.
    (void)core::post_to_engine(s.shared->links.peer_records, std::move(record));
}

void queue_control(ActiveSession& s, Result<std::vector<std::uint8_t>, vexo::VexoError> encoded) {
    // A reply that does not encode is dropped.
    if (encoded) (void)active::queue_message(s, control_code, encoded.value());
}

active::ExtrasState& extras_of(ActiveSession& s) { return *s.extras; }

std::vector<display_msg::VdisplayInfo> current_vdisplays(const ActiveSession& s) {
    const auto& list = s.shared->services.workers.virtual_displays;
    return list ? list->get() : std::vector<display_msg::VdisplayInfo>{};
}

bool has_permission(const ActiveSession& s, access::Permission p) {
    return s.access.read([&](const context::AccessView& v) { return v.permissions.contains(p); });
}

void handle_cursor(ActiveSession& s, cm::CursorMode mode, Instant now) {
    auto& x = extras_of(s);
    if (!x.has_cursor_source) {
        if (!x.cursor_refusal_logged) {
            x.cursor_refusal_logged = true;
            log::line(log::in_language("demande de curseur du contrôleur ignorée : capacité cursor non annoncée",
                                       "the controller's cursor request ignored: cursor capability not announced"));
        }
        return;
    }
    if (x.cursor_on) return;  // set once for the session
    x.cursor_on = true;
    x.compress_images = mode == cm::CursorMode::Compressed;
    post(s, core::peer_record::CursorRequested{s.connection});
    if (!x.cursor) return;
    (void)x.cursor->try_changed();
    if (auto snap = x.cursor->get()) handle_extra_event(s, active::event::CursorChanged{std::move(snap)}, now);
}

void handle_lighten(ActiveSession& s, const cm::LightenRequest& r) {
    const auto& caps = s.shared->settings.lighten_caps;
    if (!caps[0] && !caps[1] && !caps[2]) return;
    post(s, core::peer_record::LightenRequest{
                s.connection, cm::LightenRequest{r.wallpaper && caps[0], r.animations && caps[1], r.gray_text && caps[2]}});
}

void handle_display(ActiveSession& s, const boost::json::value& value) {
    auto reply = [&](std::string_view error) { queue_control(s, display_msg::encode_display_reply(display_msg::display_error(error))); };
    if (!active::has_control(s)) return reply("denied");
    auto& worker = s.shared->services.workers.display_mode;
    if (!worker) return reply("unsupported");
    auto request = display_msg::decode_display_request(value, active::screen_count(*s.shared));
    if (std::holds_alternative<display_msg::display::Invalid>(request)) return reply("invalid");
    // A worker that has ended drops the request: no reply.
    (void)worker->send(workers::DisplayWorkerRequest{s.connection, std::move(request),
                                                    extras_of(s).display_replies.sender});
}

void queue_exec_error(ActiveSession& s, std::optional<std::uint32_t> id, std::string_view code) {
    queue_control(s, vexo::messages::exec::encode_event(vexo::messages::exec::make_event(id.has_value(), id.value_or(0), code, std::nullopt)));
}

void handle_exec(ActiveSession& s, const boost::json::value& value) {
    namespace ex = vexo::messages::exec::request;
    const auto request = vexo::messages::exec::decode_request(value);
    std::optional<std::uint32_t> id;
    if (auto* r = std::get_if<ex::Run>(&request)) id = r->id;
    if (auto* c = std::get_if<ex::Cancel>(&request)) id = c->id;
    if (auto* i = std::get_if<ex::Invalid>(&request)) id = i->id;
    auto& context = extras_of(s).exec;
    const bool usable = active::has_control(s) && has_permission(s, access::Permission::Exec) && context;
    if (!usable) return queue_exec_error(s, id, "denied");
    if (auto* run = std::get_if<ex::Run>(&request)) context->start(*run);
    else if (auto* cancel = std::get_if<ex::Cancel>(&request)) context->cancel(cancel->id);
    else if (std::holds_alternative<ex::Info>(request)) context->info();
    else queue_exec_error(s, id, "invalid");
}

void handle_privacy(ActiveSession& s, const boost::json::value& value) {
    auto reply = [&](std::string_view error) {
        queue_control(s, display_msg::encode_privacy_reply(display_msg::privacy_error(error, false)));
    };
    if (!active::has_control(s)) return reply("denied");
    auto& worker = s.shared->services.workers.privacy;
    if (!worker) return reply("unsupported");
    if (!privacy_allowed(s)) return reply("denied");
    auto request = display_msg::decode_privacy_request(value);
    if (std::holds_alternative<display_msg::privacy::Invalid>(request)) return reply("invalid");
    (void)worker->send(workers::PrivacyWorkerRequest{s.connection, std::move(request),
                                                    extras_of(s).privacy_replies.sender});
}

display_msg::VdisplayOp op_of(const display_msg::VdisplayRequest& r) {
    if (std::holds_alternative<display_msg::vdisplay::Add>(r)) return display_msg::VdisplayOp::Add;
    if (std::holds_alternative<display_msg::vdisplay::Remove>(r)) return display_msg::VdisplayOp::Remove;
    return std::get<display_msg::vdisplay::Invalid>(r).op;
}

void handle_vdisplay(ActiveSession& s, const boost::json::value& value) {
    auto request = display_msg::decode_vdisplay(value);
    const auto op = op_of(request);
    if (!active::has_control(s)) return send_vdisplay_reply(s, display_msg::vdisplay_result(op, "denied", current_vdisplays(s)));
    auto& worker = s.shared->services.workers.virtual_display;
    if (!worker) return send_vdisplay_reply(s, display_msg::vdisplay_result(op, "unsupported", {}));
    if (std::holds_alternative<display_msg::vdisplay::Invalid>(request))
        return send_vdisplay_reply(s, display_msg::vdisplay_result(op, "invalid", current_vdisplays(s)));
    (void)worker->send(workers::VdisplayWorkerRequest{s.connection, std::move(request),
                                                     extras_of(s).vdisplay_replies.sender});
}

void handle_record(ActiveSession& s, cm::RecordAction action) {
    if (action == cm::RecordAction::Accept || action == cm::RecordAction::Deny) return;
    if (s.shared->settings.features.session_record) {
        using Kind = core::peer_record::RecordRequest::Kind;
        post(s, core::peer_record::RecordRequest{s.connection, action == cm::RecordAction::Stop ? Kind::Stop : Kind::Ask});
        return;
    }
    if (action == cm::RecordAction::Request)
        active::send_record_state(s, cm::RecordAction::Deny);
}

void handle_audio(ActiveSession& s, bool on) {
    if (!s.shared->settings.features.system_sound) return;
    if (!on) {
        active::stop_system_sound(s.sound);
        return;
    }
    if (s.sound.chunks) return;
    auto started = sound::start_system_sound(s.shared->services.sound.loopback);
    if (!started) {
        log::line(std::string(log::in_language("son système : capture impossible : ", "system sound: cannot capture: ")) +
                  started.error());
        return;
    }
    s.sound.next_sequence = 0;
    s.sound.chunks.emplace(std::move(started->chunks));
    s.sound.forwarder.emplace(std::move(started->stop));
}

void handle_mic(ActiveSession& s, bool on) {
    if (!s.shared->settings.features.microphone) return;
    if (!on) {
        s.mic.reset();
        return;
    }
    if (s.mic) return;
    auto opened = sound::open_controller_mic_output(s.shared->services.sound.output);
    if (!opened) {
        log::line(std::string(log::in_language("micro du contrôleur : sortie impossible : ",
                                               "controller's microphone: cannot play: ")) +
                  opened.error());
        return;
    }
    s.mic.emplace(std::move(opened).value());
}

void handle_text_focus(ActiveSession& s, bool on, Instant now) {
    const auto& focus = s.shared->links.text_focus;
    if (!focus) return;
    auto& held = extras_of(s).text_focus;
    if (on == held.has_value()) return;
    // The next report goes out even when the state did not change meanwhile.
    s.image.last_text_field = 2;
    if (on) {
        held.emplace(*focus, s.shared->links.text_focus_enable);
        s.timers.text_field = now;
    } else {
        held.reset();
        s.timers.text_field.reset();
    }
}

}  // namespace

void recheck_exec_permission(ActiveSession& s) {
    auto& context = extras_of(s).exec;
    if (context && !has_permission(s, access::Permission::Exec)) context->cancel_all();
}

void handle_sas(ActiveSession& s) {
    if (!s.shared->settings.features.sas || !s.sas) return;
    auto code = std::move(*s.sas);
    s.sas.reset();
    post(s, core::peer_record::SasReady{std::move(code), s.connection});
}

void handle_control(ActiveSession& s, const cm::ControlMessage& m, Instant now) {
    if (m.timing && s.shared->settings.features.frame_time) s.controller.timing_requested = true;
    if (m.cursor) handle_cursor(s, *m.cursor, now);
    if (m.lighten) handle_lighten(s, *m.lighten);
    if (m.display) handle_display(s, *m.display);
    if (m.exec) handle_exec(s, *m.exec);
    if (m.privacy) handle_privacy(s, *m.privacy);
    if (m.vdisplay) handle_vdisplay(s, *m.vdisplay);
    if (m.record) handle_record(s, *m.record);
    if (m.audio) handle_audio(s, *m.audio);
    if (m.mic) handle_mic(s, *m.mic);
    if (m.text_focus) handle_text_focus(s, *m.text_focus, now);
}

void handle_extra_event(ActiveSession& s, active::ExtraEvent e, Instant now) {
    namespace ev = active::event;
    auto& x = extras_of(s);
    const auto now_us = elapsed_us(x.engine_start, now);
    if (auto* c = std::get_if<ev::CursorChanged>(&e)) {
        queue_messages(s, active::cursor_changed(x, std::move(c->snapshot), now_us));
    } else if (std::holds_alternative<ev::CursorTimer>(e)) {
        x.timer_armed = false;
        std::vector<active::Message> out;
        active::cursor_position(x, now_us, out);
        queue_messages(s, std::move(out));
    } else if (auto* d = std::get_if<ev::DisplayReply>(&e)) {
        queue_control(s, display_msg::encode_display_reply(d->result));
    } else if (auto* p = std::get_if<ev::PrivacyReply>(&e)) {
        queue_control(s, display_msg::encode_privacy_reply(p->result));
    } else if (auto* x_ev = std::get_if<ev::ExecEvent>(&e)) {
        queue_control(s, vexo::messages::exec::encode_event(x_ev->event));
    } else if (auto* sc = std::get_if<ev::ScreensChanged>(&e)) {
        if (sc->screens) send_screens(s, *sc->screens);
        // The next images are sent whole, for the new layout.
        s.image.force_full = true;
        active::refresh_all(s, now);
    } else if (auto* v = std::get_if<ev::VirtualDisplayReply>(&e)) {
        send_vdisplay_reply(s, v->result);
    } else if (auto* vc = std::get_if<ev::VirtualDisplaysChanged>(&e)) {
        send_vdisplay_reply(s, display_msg::vdisplay_ok(std::move(vc->displays)));
    }
}

void queue_messages(ActiveSession& s, std::vector<active::Message> messages) {
    for (auto& [code, payload] : messages) {
        if (code == cursor_state_code) {
            std::vector<std::uint8_t> whole;
            whole.reserve(payload.size() + 1);
            whole.push_back(code);
            whole.insert(whole.end(), payload.begin(), payload.end());
            // At most one cursor state waits: a newer one takes the older one's place.
            if (s.outgoing.replace_message(std::move(whole))) continue;
        }
        (void)active::queue_message(s, code, payload);
    }
}

void send_screens(ActiveSession& s, const std::vector<zanur::display::ScreenInfo>& screens) {
    if (screens.empty()) return;
    std::vector<display_msg::ScreenEntry> entries;
    entries.reserve(screens.size());
    for (const auto& sc : screens)
        entries.push_back(display_msg::ScreenEntry{sc.x, sc.y, sc.w, sc.h, sc.scale, sc.pw, sc.ph, sc.primary});
    queue_control(s, display_msg::encode_screens(entries));
}

void send_vdisplay_reply(ActiveSession& s, const display_msg::VdisplayResult& result) {
    queue_control(s, display_msg::encode_vdisplay_reply(result));
}

bool privacy_allowed(const ActiveSession& s) {
    if (!s.shared->services.workers.privacy) return false;
    if (s.shared->settings.features.privacy) return true;
    return s.access.read([](const context::AccessView& v) { return v.request_pending; });
}

}  // namespace zanur::host::session::active
