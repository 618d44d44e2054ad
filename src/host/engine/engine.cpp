#include "host/engine/engine.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "common/blocking_pool.hpp"
#include "common/memory_release.hpp"
#include "common/oneshot.hpp"
#include "common/waker.hpp"
#include "host/engine/activity.hpp"
#include "host/engine/command_loop.hpp"
#include "host/video/hub.hpp"
#include "host/engine/display_workers.hpp"
#include "host/engine/trace.hpp"
#include "host/core/wiped_text.hpp"
#include "host/net/addresses.hpp"
#include "host/web/server.hpp"
#include "host/workers/shared_display_modes.hpp"
#include "logic/password/password.hpp"
#include "vexo/error.hpp"

namespace zanur::host::engine {

namespace asio = boost::asio;

namespace {

// The desktop's idle time as the local-activity task samples it.
class DesktopIdle final : public context::ActivityProbe {
public:
    explicit DesktopIdle(std::unique_ptr<zanur::input::IdleProbe> probe) : probe_(std::move(probe)) {}
    std::optional<context::Millis> idle_time() override { return probe_->idle_time(); }

private:
    std::unique_ptr<zanur::input::IdleProbe> probe_;
};

// The roster limits used when the configuration leaves joining out.
participants::ParticipantsConfig fallback_participants() {
    return participants::ParticipantsConfig{0, 2, context::Millis{60'000}, context::Millis{10'000}, context::Millis{3'000}};
}

// A capture handle without a thread, for a platform that offers no capturer.
capture::CaptureHandle idle_capture(capture::CaptureFailureSender failures) {
    auto [cmd_tx, cmd_rx] = blocking_channel<capture::CaptureCommand>::channel();
    auto [st_tx, st_rx] = watch<capture::CaptureState>::channel(capture::CaptureState{});
    (void)failures;
    return capture::CaptureHandle{std::move(cmd_tx), std::move(st_rx), std::nullopt};
}

// Keeps the loop's function object (and what it captured) alive in this frame while it runs.
asio::awaitable<void> own_and_run(CommandLoop loop, CommandLoopParts parts) { co_await loop(std::move(parts)); }

// Runs `job` on the runtime's blocking pool, with nothing to hand back to the runtime.
void spawn_blocking(Runtime& runtime, std::function<void()> job) {
    runtime.blocking().run(std::move(job), asio::bind_executor(runtime.context().get_executor(), [] {}));
}

// The privacy worker's reports, as peer records; dropped once the engine has stopped.
workers::PrivacyNotifier privacy_notifier(core::PeerRecordSender records) {
    return [records = std::move(records)](workers::PrivacyNotice n) mutable {
        (void)core::post_to_engine(records, core::peer_record::PrivacyReport{std::move(n.reason), std::uint8_t(n.on),
                                                                  std::uint8_t(n.block_input)});
    };
}

// The virtual-display worker's texts go to the audit log; a change of screens makes the
// capture read the screen list again.
workers::VirtualDisplayHooks virtual_display_hooks(core::PeerRecordSender records,
                                                   blocking_channel<capture::CaptureCommand>::Sender capture) {
    workers::VirtualDisplayHooks hooks;
    hooks.notice = [records = std::move(records)](std::optional<std::uint64_t>, std::string text) mutable {
        (void)core::post_to_engine(records, core::peer_record::VirtualDisplayAudit{std::move(text)});
    };
    hooks.screens_changed = [capture = std::move(capture)]() mutable {
        (void)capture.send(capture::CaptureCommand{capture::CaptureCommand::Kind::RefreshScreens});
    };
    return hooks;
}

EngineStartError failure(StartErrorKind kind, std::string text) { return EngineStartError{kind, std::move(text)}; }

// Runs `job` on the blocking pool; the receiver gives its result, or none when the job ended
// abnormally. A plain function, so that the job is never a coroutine's parameter.
template <class T, class F>
typename oneshot<T>::Receiver on_blocking_pool(Runtime& runtime, F job) {
    auto [tx, rx] = oneshot<T>::channel();
    spawn_blocking(runtime, [tx = std::make_shared<typename oneshot<T>::Sender>(std::move(tx)),
                             job = std::move(job)]() mutable {
        try {
            (void)tx->send(job());
        } catch (...) {
            // The sender goes unsent: the waiting side sees the failure.
        }
    });
    return std::move(rx);
}

asio::awaitable<void> forward_feed(mpsc<net::IncomingConnection>::Receiver feed, net::InboxSender inbox) {
    while (auto c = co_await feed.recv()) {
        auto r = co_await inbox.async_send(std::move(*c));
        if (!r) co_return;
    }
}

// The effects of the first SetAddresses: only a password change or failure can come out of it
// here; the command loop carries out the full set.
void apply_start_effects(EngineState& state, access::Effects effects) {
    for (auto& e : effects) {
        if (auto* p = std::get_if<access::PasswordChanged>(&e)) {
            core::emit_event(state.context->links.events, core::event::PasswordChanged{core::WipedText(p->password)});
            core::wipe_capacity(p->password);
        } else if (auto* f = std::get_if<access::PasswordFailed>(&e)) {
            state.context->tables.accepting_sessions = false;
            core::emit_event(state.context->links.events,
                       core::event::Notice{core::event::NoticeKind::Password, std::string(password::display_text(f->error))});
        }
    }
}

// The access state and its first password, taken from the state's initial effects (which are
// never applied).
struct FirstAccess {
    std::unique_ptr<access::AccessState> state;
    core::WipedText password;
};

Result<FirstAccess, EngineStartError> start_access(const context::EngineConfig& config, HostPlatform& platform) {
    std::unique_ptr<audit_log::AuditSink> sink;
    if (config.audit_sink_factory) sink = config.audit_sink_factory();
    auto created = access::new_state(config.access, platform.clock, std::move(platform.random), std::move(sink));
    if (!created) return err(failure(StartErrorKind::Other, std::string(password::display_text(created.error()))));
    std::optional<core::WipedText> password;
    for (auto& e : created->effects)
        if (auto* p = std::get_if<access::PasswordChanged>(&e)) {
            password.emplace(p->password);
            break;
        }
    for (auto& e : created->effects)
        if (auto* p = std::get_if<access::PasswordChanged>(&e)) core::wipe_capacity(p->password);
    created->effects.clear();
    if (!password) return err(failure(StartErrorKind::Other, "mot de passe initial absent"));
    return FirstAccess{std::move(created->state), std::move(*password)};
}

// The first password's verifier, derived on the blocking pool from a copy that the job wipes.
asio::awaitable<Result<vexo::channel::PasswordVerifier, EngineStartError>> derive_first_verifier(
    Runtime& runtime, const core::WipedText& password, const context::EngineConfig& config) {
    auto derivation = on_blocking_pool<Result<vexo::channel::PasswordVerifier, vexo::VexoError>>(
        runtime, [copy = password.str(), iterations = config.pbkdf2_iterations]() mutable {
            return core::derive_verifier(std::move(copy), iterations);
        });
    auto derived = co_await derivation.recv();
    if (!derived) co_return err(failure(StartErrorKind::Other, "la tâche de calcul s'est arrêtée"));
    if (!*derived) co_return err(failure(StartErrorKind::Other, vexo::format(derived->error())));
    co_return std::move(*derived).value();
}

// Where connections come from: the feed the platform gives, or the direct listeners.
struct ConnectionSources {
    core::TaskHandle task;  // the listeners, or the feed forwarder
    std::optional<asio::ip::tcp::endpoint> direct_addr;
    std::optional<std::uint16_t> quic_port;
    bool web_served = false;
};

Result<ConnectionSources, EngineStartError> start_connection_sources(const asio::any_io_executor& executor,
                                                                     HostPlatform& platform,
                                                                     const context::BlockingSpawner& blocking,
                                                                     std::shared_ptr<net::AdmissionCounters> admissions,
                                                                     net::InboxSender inbox) {
    ConnectionSources out;
    if (auto* feed = std::get_if<FeedConfig>(&platform.listen)) {
        out.task = core::TaskHandle::spawn(executor, forward_feed(std::move(feed->feed), std::move(inbox)));
        return out;
    }
    auto settings = std::get<net::ListenSettings>(platform.listen);
    if (!settings.web_handler) settings.web_handler = web::connection_handler({}, blocking);
    settings.admissions = std::move(admissions);
    auto started = net::start(executor, std::move(settings), std::move(inbox));
    if (!started) return err(failure(StartErrorKind::Listener, started.error().text));
    out.direct_addr = started->local_addr;
    out.quic_port = started->quic_port;
    out.web_served = started->web_served;
    out.task = started->task;
    return out;
}

// The desktop watchers and the display workers that the configuration asks for and the
// platform can run.
struct DesktopWorkers {
    std::optional<workers::CursorPoller> cursor_poller;
    std::optional<workers::TextFocusWatcher> text_focus;  // restricted use gets none
    std::optional<workers::LightenPump> lighten_pump;
    std::array<bool, 3> lighten_caps{};
    std::optional<workers::DisplayModeWorker> display_mode;
    // The display-mode worker and the engine's own guard share the platform's control.
    std::optional<display_mode::DisplayModeGuard> display_guard;
    std::optional<workers::PrivacyWorker> privacy;  // its reports reach the engine as peer records
};

DesktopWorkers start_desktop_workers(const context::EngineConfig& config, HostPlatform& platform,
                                     const DisplayFlags& display_flags, const core::PeerRecordSender& records) {
    DesktopWorkers w;
    if (config.cursor && platform.capturer && platform.cursor_source && platform.capturer->supports_cursor_channel())
        w.cursor_poller = workers::spawn_state_poller(std::move(platform.cursor_source));
    platform.cursor_source.reset();

    if (platform.input)
        if (auto probe = platform.input->new_text_focus_probe(); probe && !config.no_files_mode)
            w.text_focus = workers::spawn_text_focus_watcher(std::move(probe));

    if (config.lighten && platform.lightener) {
        const auto caps = platform.lightener->capabilities();
        w.lighten_caps = {caps.wallpaper, caps.animations, caps.gray_text};
        w.lighten_pump = workers::spawn_lighten_pump(std::move(platform.lightener));
    }
    platform.lightener.reset();

    if (config.display_mode_worker && platform.display_modes) {
        auto shared = std::make_shared<workers::SharedDisplayModes>(std::move(platform.display_modes));
        w.display_mode = workers::start_display_mode_worker(
            workers::worker_display_modes(shared),
            workers::DisplayModeFlags{display_flags.mode_changed, display_flags.controller_changed});
        w.display_guard.emplace(std::chrono::seconds(10), workers::guard_display_modes(shared), platform.clock);
    }
    platform.display_modes.reset();

    if (config.privacy && platform.privacy_shield)
        w.privacy = workers::start_privacy_worker(std::move(platform.privacy_shield),
                                                  workers::PrivacyTexts{config.privacy_title, config.privacy_hint},
                                                  privacy_notifier(records));
    platform.privacy_shield.reset();
    return w;
}

// The codecs the encoders offer, probed on the blocking pool (a probe that fails counts as no
// codec), and the video hub that serves them.
struct VideoStart {
    std::optional<std::vector<std::string>> codecs;
    std::shared_ptr<video::VideoHub> hub;
};

asio::awaitable<VideoStart> start_video(Runtime& runtime, const context::EngineConfig& config, HostPlatform& platform,
                                        Instant started_at) {
    VideoStart out;
    if (config.probe_encoders && platform.encoders) {
        auto probe = on_blocking_pool<std::vector<std::uint8_t>>(
            runtime, [enc = platform.encoders, hw = config.hw444_main] { return video::probe_encoders(*enc, hw); });
        auto ids = co_await probe.recv();
        if (ids && !ids->empty()) {
            std::vector<std::string> texts;
            for (auto id : *ids) texts.emplace_back(video::codec_text(id));
            out.codecs = std::move(texts);
            out.hub = video::start_pipeline(platform.encoders, *ids, std::make_shared<video::CodecPolicy>(), started_at);
        }
    }
    platform.encoders.reset();
    co_return out;
}

// The latest-value channels the engine publishes on, with their first receivers.
struct StatusChannels {
    Publishers publishers;
    watch<context::HostStatus>::Receiver status;
    watch<context::SessionStatus>::Receiver session_status;
    watch<context::AccessView>::Receiver access_view;
    watch<context::ControlView>::Receiver control_view;
};

StatusChannels status_channels(const context::EngineConfig& config) {
    auto [status_tx, status_rx] = watch<context::HostStatus>::channel(context::HostStatus{});
    auto [session_status_tx, session_status_rx] =
        watch<context::SessionStatus>::channel(context::SessionStatus{config.participants.has_value()});
    auto [access_view_tx, access_view_rx] = watch<context::AccessView>::channel(context::AccessView{});
    // With a roster, input is reserved to the participant who holds control.
    context::ControlView first_control;
    first_control.exclusive = config.participants.has_value();
    auto [control_view_tx, control_view_rx] = watch<context::ControlView>::channel(first_control);
    return StatusChannels{.publishers = Publishers{.status = std::move(status_tx),
                                                   .session_status = std::move(session_status_tx),
                                                   .access_view = std::move(access_view_tx),
                                                   .control_view = std::move(control_view_tx)},
                          .status = std::move(status_rx),
                          .session_status = std::move(session_status_rx),
                          .access_view = std::move(access_view_rx),
                          .control_view = std::move(control_view_rx)};
}

// The platform's services the sessions use, and the features the sessions offer with them.
void give_platform_services(context::HostContext& context, HostPlatform& platform) {
    context.services.unattended = std::move(platform.unattended);
    context.services.input = input::make_input_context(std::move(platform.input), std::move(platform.overlay));
    // The sessions offer the pointer, drawings and the local block only with a local overlay.
    context.settings.features.input_ext = context.services.input->overlay_present;
    context.settings.features.input_block = context.services.input->can_block_input;
    context.settings.features.input_draw = context.services.input->can_draw;
    // Sound and the microphone are offered only where the platform can capture and play.
    context.services.sound = std::move(platform.sound);
    context.settings.features.system_sound = static_cast<bool>(context.services.sound.loopback);
    context.settings.features.microphone = static_cast<bool>(context.services.sound.output);
    if (platform.clipboard)
        context.services.clipboard = std::make_shared<context::SharedClipboard>(std::move(platform.clipboard));
}

// The workers' channels the sessions use.
void link_workers(context::HostContext& context, const DesktopWorkers& w,
                  const std::optional<workers::VirtualDisplayWorker>& virtual_display) {
    if (w.cursor_poller) context.links.cursor = w.cursor_poller->cursor;
    if (w.text_focus) {
        context.links.text_focus = w.text_focus->focus;
        context.links.text_focus_enable = w.text_focus->enable_count;
    }
    context.settings.lighten_caps = w.lighten_caps;
    if (w.display_mode) context.services.workers.display_mode = w.display_mode->requests;
    if (w.privacy) context.services.workers.privacy = w.privacy->requests;
    if (virtual_display) {
        context.services.workers.virtual_display = virtual_display->requests;
        context.services.workers.virtual_displays = virtual_display->displays;
    }
}

// The direct addresses as the access state records them; none without a listener.
access::AddressRecord address_record_of(const ConnectionSources& sources) {
    if (!sources.direct_addr) return {};
    return access::AddressRecord{net::local_addresses(*sources.direct_addr),
                                 sources.web_served ? std::uint8_t{1} : std::uint8_t{0},
                                 access::ListenerState::Listening};
}

// The start-up events, in order, with the first addresses applied to the access state.
void announce_start(EngineState& state, const context::EngineConfig& config, core::WipedText password,
                    const access::AddressRecord& address_record) {
    auto& events = state.context->links.events;
    core::emit_event(events, core::event::StartupIdentity{state.access->session_code,
                                                          config.identity ? config.identity->fingerprint : std::string()});
    core::emit_event(events, core::event::PasswordChanged{std::move(password)});
    apply_start_effects(state, access::handle_event(*state.access, access::SetAddresses{address_record}));
    core::emit_event(events,
                     core::event::DirectAccess{address_record.texts, address_record.web_served, address_record.listener_state});
    refresh_permission_state(state, true);
}

}  // namespace

void refresh_permission_state(EngineState& state, bool force) {
    if (!state.platform_permissions.probe) return;
    const auto now = state.platform_permissions.probe->permission_status();
    if (!force && state.platform_permissions.last == now) return;
    state.platform_permissions.last = now;
    core::emit_event(state.context->links.events, core::event::LocalFlagsChanged{now.screen_capture, now.input_control});
}

void shutdown(EngineState& state, Instant now) {
    state.workers.listeners.abort();
    state.place_line.clear();  // closed: no session starts any more
    state.waiting_hangups.clear();
    state.waiting_for_place.clear();
    for (auto& [id, entry] : state.sessions)
        (void)core::try_send_to_session(entry.commands,
                                  core::to_peer::Stop{core::GoodbyeCode::EngineStopped, core::SessionEndReason::EngineStopped});
    capture::send_capture(state.workers.capture, capture::CaptureCommand{capture::CaptureCommand::Kind::StopCapture});
    restore_local_display_mode(state);
    // The worker threads stop one after the other, each joined before the next is told: the
    // display-mode worker and the virtual screens (each undoing its changes), the lighten pump
    // (which turns its switches off), the privacy screen, then the cursor poller.
    if (auto& w = state.workers.display_mode) w->stop();
    if (auto& w = state.workers.virtual_display) w->stop();
    if (state.workers.lighten) workers::stop_lighten_pump(*state.workers.lighten);
    if (auto& w = state.workers.privacy) w->stop();
    if (state.workers.cursor_poller) {
        (void)state.workers.cursor_poller->requests.send(workers::CursorRequest{workers::CursorRequest::Kind::EndThread});
        if (state.workers.cursor_poller->thread) state.workers.cursor_poller->thread->join();
    }
    if (state.workers.text_focus) (void)state.workers.text_focus->stop.send(std::monostate{});
    capture::shutdown_capture(state.workers.capture);
    if (state.workers.text_focus && state.workers.text_focus->thread) state.workers.text_focus->thread->join();
    {
        std::lock_guard g(state.context->services.input->input_lock);
        if (state.context->services.input->injector) state.context->services.input->injector->release_all();
        // The release is the host's own input, not the local user's.
        std::lock_guard a(state.context->services.input->activity_lock);
        state.context->services.input->last_injected = now;
    }
    core::emit_event(state.context->links.events, core::event::EngineStopped{});
}

namespace api {

StopOutcome shutdown(EngineHandle handle, std::chrono::milliseconds limit) {
    (void)core::send_command(handle.commands, core::command::Shutdown{});
    StopOutcome out;
    out.finished = handle.task.wait_for(limit);
    if (out.finished) out.fault = handle.report->fault();
    return out;
}

}  // namespace api

asio::awaitable<Result<Started, EngineStartError>> run(context::EngineConfig config_in, HostPlatform platform, Runtime& runtime,
                                                       CommandLoop loop) {
    const auto executor = co_await asio::this_coro::executor;
    // Every reader sees only the adjusted configuration.
    context::EngineConfig config = context::engine_config::adjust(std::move(config_in));
    // Where the sessions and the web server run their blocking work.
    const context::BlockingSpawner blocking = [&runtime](std::function<void()> job) { spawn_blocking(runtime, std::move(job)); };
    // Image conversions free megabytes at a time. What they freed goes back to the system once
    // they pause, not after each one: the next conversion would fault the same pages in again.
    // A still change is followed by its refinement less than a second later, and the next change
    // on a desktop in use often comes a second or two after that, so the pause must be longer.
    runtime.blocking().when_idle(std::chrono::seconds(5), release_free_memory);

    // The four unbounded channels.
    auto [event_tx, event_rx] = mpsc<core::HostEvent>::unbounded();
    auto [command_tx, command_rx] = mpsc<core::EngineCommand>::unbounded();
    auto [record_tx, record_rx] = mpsc<core::PeerToEngine>::unbounded();
    auto [failure_tx, failure_rx] = mpsc<platform::PlatformError>::unbounded();

    auto first_access = start_access(config, platform);
    if (!first_access) co_return err(std::move(first_access.error()));
    auto first_verifier = co_await derive_first_verifier(runtime, first_access->password, config);
    if (!first_verifier) co_return err(std::move(first_verifier.error()));
    auto [verifier_tx, verifier_rx] = watch<core::SharedVerifier>::channel(
        std::make_shared<const vexo::channel::PasswordVerifier>(std::move(first_verifier).value()));

    // The inbox: the strong sender goes to the connection source, the handle keeps a weak one.
    auto [inbox_tx, inbox_rx] = mpsc<net::IncomingConnection>::bounded(net::inbox_capacity);
    net::WeakInboxSender weak_inbox = inbox_tx.downgrade();
    // The places kept for strangers and their budgets, shared by the listeners, the web server
    // and the sessions.
    net::AdmissionSettings admission;
    admission.sessions.places = config.admission_limit;
    admission.sessions.per_source = config.admission_limit_per_label;
    admission.book.per_source = config.admission_budget;
    auto admissions = std::make_shared<net::AdmissionCounters>(admission);
    auto sources = start_connection_sources(executor, platform, blocking, admissions, std::move(inbox_tx));
    if (!sources) co_return err(std::move(sources.error()));

    asio::co_spawn(executor, run_stall_watcher(), asio::detached);  // not kept
    DisplayFlags display_flags;  // shared with the display-mode worker
    DesktopWorkers desktop = start_desktop_workers(config, platform, display_flags, record_tx);
    const auto started_at = std::chrono::steady_clock::now();
    VideoStart video = co_await start_video(runtime, config, platform, started_at);
    // Capture thread, always (without a capturer there is nothing to capture from). The failure
    // sender moves to the capture thread, so that its end closes the channel.
    capture::CaptureHandle capture = platform.capturer ? capture::start_capture(std::move(platform.capturer), std::move(failure_tx))
                                                       : idle_capture(std::move(failure_tx));
    // Virtual-display worker, after the crash record of an earlier process has been dealt with.
    std::optional<workers::VirtualDisplayWorker> virtual_display;
    if (config.virtual_display && platform.virtual_display)
        virtual_display = workers::start_virtual_display_worker(std::move(platform.virtual_display),
                                                                workers::virtual_display_persistence(config.state_dir),
                                                                virtual_display_hooks(record_tx, capture.commands));
    platform.virtual_display.reset();

    // What the engine shares with every session.
    StatusChannels channels = status_channels(config);
    OsRandom seeds;
    auto context = std::make_shared<context::HostContext>(context::HostContextParts{
        .config = config,
        .seeds = seeds,
        .capture = capture,
        .verifier = std::move(verifier_rx),
        .peer_records = record_tx,
        .events = event_tx,
        .status = std::move(channels.status),
        .session_status = std::move(channels.session_status),
        .access_view = std::move(channels.access_view),
    });
    context->links.control_view = std::move(channels.control_view);
    context->services.executor = executor;
    context->services.blocking = blocking;
    context->services.video_hub = std::move(video.hub);
    context->settings.unattended_mode = config.unattended_mode;
    context->settings.video_codecs = std::move(video.codecs);
    context->settings.started_at = started_at;
    context->settings.session_flags = session_flags(config);
    context->tables.admissions = std::move(admissions);
    give_platform_services(*context, platform);
    link_workers(*context, desktop, virtual_display);

    std::function<void(const LightenFlags&)> lighten_worker;
    if (desktop.lighten_pump)
        lighten_worker = [requests = desktop.lighten_pump->requests](const LightenFlags& f) mutable {
            (void)requests.send(workers::lighten_request_of(f));
        };
    EngineState state{
        .access = std::move(first_access->state),
        .context = context,
        .participants =
            participants::Participants(config.participants.value_or(fallback_participants()), platform.clock),
        .workers = EngineWorkers{.capture = std::move(capture),
                                 .cursor_poller = std::move(desktop.cursor_poller),
                                 .text_focus = std::move(desktop.text_focus),
                                 .lighten = std::move(desktop.lighten_pump),
                                 .display_mode = std::move(desktop.display_mode),
                                 .privacy = std::move(desktop.privacy),
                                 .virtual_display = std::move(virtual_display),
                                 .listeners = std::move(sources->task)},
        .publishers = std::move(channels.publishers),
        .platform_permissions = PlatformPermissions{.probe = std::move(platform.permissions)},
        .verifier = VerifierPublication{.publisher =
                                            std::make_shared<watch<core::SharedVerifier>::Sender>(std::move(verifier_tx))},
        .display_flags = display_flags,
        .display_mode_guard = std::move(desktop.display_guard),
        .chat = chat::ChatState(platform.clock),
        .capture_demand = CaptureDemand{.lighten_worker = std::move(lighten_worker)},
    };
    announce_start(state, config, std::move(first_access->password), address_record_of(*sources));

    // The local-activity task: the desktop's idle time by default, or the configuration's
    // own probe.
    std::shared_ptr<context::ActivityProbe> idle_probe;
    if (platform.idle) idle_probe = std::make_shared<DesktopIdle>(std::move(platform.idle));
    (void)start_activity_probe(config.local_activity, std::move(idle_probe), executor, context, command_tx.downgrade());

    // The command loop, then the handle.
    auto report = std::make_shared<StopReport>();
    CommandLoopParts parts{std::move(state), std::move(inbox_rx), std::move(command_rx), std::move(record_rx),
                           std::move(failure_rx), report};
    if (!loop) loop = run_default_command_loop;
    core::TaskHandle loop_task = core::TaskHandle::spawn(executor, own_and_run(std::move(loop), std::move(parts)));
    const auto direct_port =
        sources->direct_addr ? std::optional<std::uint16_t>(sources->direct_addr->port()) : std::nullopt;
    Started out{EngineHandle{std::move(command_tx), std::move(event_rx), std::move(loop_task), std::move(weak_inbox),
                             direct_port, std::move(report)},
                sources->quic_port};
    co_return out;
}

}  // namespace zanur::host::engine
