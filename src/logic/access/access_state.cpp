#include "logic/access/access_state.hpp"

#include <array>

#include "common/overloaded.hpp"
#include "common/saturating.hpp"
#include "common/text.hpp"
#include "logic/unicode/unicode.hpp"

namespace zanur::access {
namespace {

using audit_log::AuditEventType;

// Builds the alternative in place (a copy through a temporary variant trips a false
// "maybe uninitialized" warning in GCC 12).
template <class T>
void emit(Effects& fx, T&& v) {
    fx.emplace_back(std::in_place_type<std::decay_t<T>>, std::forward<T>(v));
}

std::string caller_of(const AccessState& s) { return s.request ? s.request->caller_id : std::string(); }

bool in_session(const AccessState& s) { return s.phase == AccessPhase::Pending || s.phase == AccessPhase::Active; }

// Time since `since`, 0 when the clock went back.
std::int64_t age(std::int64_t now, std::int64_t since) {
    const std::int64_t d = sat_sub(now, since);
    return d < 0 ? 0 : d;
}

void draw_password(AccessState& s, Effects& fx) {
    auto drawn = password::generate(*s.random);
    if (!drawn) {
        emit(fx, PasswordFailed{drawn.error()});
        return;
    }
    unicode::wipe(s.password);
    s.password = std::move(drawn).value();
    s.password_created_at = s.clock->now_ms();
    emit(fx, PasswordChanged{s.password});
}

void expire_resume(AccessState& s, std::int64_t now, Effects& fx) {
    if (!s.resume || now < s.resume->deadline) return;
    s.resume.reset();
    if (!in_session(s)) draw_password(s, fx);
}

void check_password_expiry(AccessState& s, std::int64_t now, Effects& fx) {
    if (!s.password_lifetime || s.phase != AccessPhase::Idle || s.resume) return;
    if (age(now, s.password_created_at) < s.password_lifetime->count()) return;
    draw_password(s, fx);
    (void)audit_log::append(s.log, AuditEventType::PasswordRegenerated, "", "");
}

void accept(AccessState& s, PermissionSet set, Effects& fx) {
    s.resume.reset();
    if (!s.request) return;
    s.permissions = set;
    emit(fx, Accepted{*s.request, set});
    (void)audit_log::append(s.log, AuditEventType::ConnectionAccepted, s.request->caller_id, "");
    s.chat.emplace(s.clock);
    s.session_since = s.clock->now_ms();
    s.paused = s.control_taken_back = false;
    s.phase = AccessPhase::Active;
}

void end_session(AccessState& s, bool renew, Effects& fx) {
    (void)audit_log::append(s.log, AuditEventType::SessionStopped, caller_of(s), "");
    s.chat.reset();
    emit(fx, SessionEnded{});
    const std::int64_t now = s.clock->now_ms();
    if (s.session_since) s.last_session_duration = Millis{age(now, *s.session_since)};
    else s.last_session_duration.reset();
    s.session_since.reset();
    s.permissions = PermissionSet{};
    s.paused = s.control_taken_back = false;
    emit(fx, InputSuspended{false});
    emit(fx, Paused{false});
    if (renew) {
        s.resume.reset();
        draw_password(s, fx);
    }
    s.phase = AccessPhase::Ended;
}

void take_pending(AccessState& s, AccessRequest request) {
    (void)audit_log::append(s.log, AuditEventType::ConnectionRequested, request.caller_id, "");
    s.pending_since = s.clock->now_ms();
    s.request = std::move(request);
    s.phase = AccessPhase::Pending;
}

// The first check of every request: refused when busy or locked out.
bool refuse_if_unavailable(AccessState& s, const AccessRequest& request, Effects& fx) {
    if (s.phase != AccessPhase::Idle || is_locked(s, key_text(request.key))) {
        emit(fx, Refused{request});
        return true;
    }
    return false;
}

void incoming(AccessState& s, AccessRequest request, bool ask_always, Effects& fx) {
    if (refuse_if_unavailable(s, request, fx)) return;
    const std::int64_t now = s.clock->now_ms();
    if (s.resume && now >= s.resume->deadline) {
        s.resume.reset();
        draw_password(s, fx);
    }
    // A new request with the cut session's caller key is asked like any other: that key alone
    // does not prove the cut controller (without a device key it is the peer's address). Only a
    // resume that presents the controller's own device key and generation takes the session back
    // without asking (AuthorizedRequest).
    if (s.resume && s.resume->key == key_text(request.key)) s.resume.reset();
    take_pending(s, std::move(request));
    if (!ask_always && !s.config.require_approval) accept(s, s.config.default_permission, fx);
}

}  // namespace

AccessConfig default_limits() { return AccessConfig{}; }

std::string key_text(const std::vector<std::uint8_t>& key) { return text::hex_lower(key); }

AccessState::AccessState(AccessConfig cfg, ClockHandle c, std::unique_ptr<RandomSource> r,
                         std::unique_ptr<audit_log::AuditSink> sink)
    : log(cfg.audit_capacity, c, std::move(sink)),
      config(cfg),
      password_lifetime(cfg.password_lifetime),
      clock(std::move(c)),
      random(std::move(r)) {}

AccessState::~AccessState() { unicode::wipe(password); }

Result<Created, password::PasswordError> new_state(AccessConfig config, ClockHandle clock,
                                                   std::unique_ptr<RandomSource> random,
                                                   std::unique_ptr<audit_log::AuditSink> sink) {
    auto code = password::generate_code(*random);
    if (!code) return err(code.error());
    auto pass = password::generate(*random);
    if (!pass) return err(pass.error());
    auto state = std::make_unique<AccessState>(config, std::move(clock), std::move(random), std::move(sink));
    state->session_code = std::move(code).value();
    state->password = std::move(pass).value();
    state->password_created_at = state->clock->now_ms();
    // The lock-out table's keys come from peers: seed its hash so they cannot aim collisions.
    SipKey seed{};
    if (state->random->fill(seed)) {
        state->lockout.until = decltype(state->lockout.until)(0, KeyedStringHash{seed});
        state->lockout.consecutive_failures = decltype(state->lockout.consecutive_failures)(0, KeyedStringHash{seed});
    }
    Effects fx{PasswordChanged{state->password}, SessionCodeChanged{state->session_code}};
    return Created{std::move(state), std::move(fx)};
}

bool is_locked(AccessState& s, const std::string& key) {
    const std::int64_t now = s.clock->now_ms();
    std::erase_if(s.lockout.until, [&](const auto& kv) { return kv.second <= now; });
    return s.lockout.until.contains(key);
}

bool record_attempt(AccessState& s, const std::string& key) {
    if (is_locked(s, key)) return false;
    auto& l = s.lockout;
    if (l.consecutive_failures.size() >= LockoutTable::max_counted_keys && !l.consecutive_failures.contains(key))
        l.consecutive_failures.clear();
    if (++l.consecutive_failures[key] < LockoutTable::threshold) return false;
    const std::int64_t now = s.clock->now_ms();
    l.until[key] = sat_add(now, LockoutTable::duration_ms);
    l.consecutive_failures.erase(key);
    if (l.lockouts != UINT32_MAX) ++l.lockouts;
    l.locked = true;
    l.last_lockout = now;
    return true;
}

Effects handle_event(AccessState& s, AccessEvent event) {
    Effects fx;
    const auto phase = s.phase;
    auto in = [&](std::initializer_list<AccessPhase> phases) {
        for (auto p : phases)
            if (p == phase) return true;
        return false;
    };
    std::visit(
        Overloaded{
            [&](IncomingRequest& e) { incoming(s, std::move(e.request), false, fx); },
            [&](IncomingRequestAskAlways& e) { incoming(s, std::move(e.request), true, fx); },
            [&](AuthorizedRequest& e) {
                if (refuse_if_unavailable(s, e.request, fx)) return;
                expire_resume(s, s.clock->now_ms(), fx);
                s.resume.reset();
                take_pending(s, std::move(e.request));
                accept(s, e.permissions, fx);
            },
            [&](SessionClosed&) {
                if (in({AccessPhase::Pending, AccessPhase::Active})) end_session(s, true, fx);
            },
            [&](ConnectionLost&) {
                if (phase == AccessPhase::Pending) {
                    end_session(s, true, fx);
                } else if (phase == AccessPhase::Active) {
                    std::optional<std::string> key;
                    if (s.request) key = key_text(s.request->key);
                    const PermissionSet kept = s.permissions;
                    end_session(s, false, fx);
                    if (!key) {
                        draw_password(s, fx);
                    } else {
                        s.resume = ResumeEntry{std::move(*key), kept,
                                               sat_add(s.clock->now_ms(), s.config.resume_window.count())};
                    }
                }
            },
            [&](FailedAttempt& e) {
                const std::string key = key_text(e.key);
                if (!record_attempt(s, key)) return;
                (void)audit_log::append(s.log, AuditEventType::CallerBlocked, key, "");
                if (!in_session(s)) {
                    s.resume.reset();
                    draw_password(s, fx);
                    (void)audit_log::append(s.log, AuditEventType::PasswordRegenerated, "", "");
                }
            },
            [&](SetAddresses& e) { s.addresses = std::move(e.addresses); },
            [&](Accept& e) {
                if (phase != AccessPhase::Pending) return;
                if (!s.pending_since || sat_sub(s.clock->now_ms(), *s.pending_since) >= s.config.accept_delay.count())
                    accept(s, e.permissions, fx);
            },
            [&](Refuse&) {
                if (phase != AccessPhase::Pending) return;
                auto request = std::move(s.request);
                s.request.reset();
                const std::string caller = request ? request->caller_id : std::string();
                (void)audit_log::append(s.log, AuditEventType::ConnectionRefused, caller, "");
                if (request) emit(fx, Refused{std::move(*request)});
                s.pending_since.reset();
                s.phase = AccessPhase::Idle;
            },
            [&](SetPermission& e) {
                if (phase != AccessPhase::Active) return;
                if (e.grant) s.permissions.insert(e.permission);
                else s.permissions.erase(e.permission);
                std::string detail(permission_name(e.permission));
                detail += e.grant ? "=on" : "=off";
                (void)audit_log::append(s.log, AuditEventType::PermissionChanged, caller_of(s), detail);
                emit(fx, PermissionsChanged{s.permissions});
            },
            [&](TogglePause&) {
                if (phase != AccessPhase::Active) return;
                s.paused = !s.paused;
                emit(fx, InputSuspended{s.paused || s.control_taken_back});
                emit(fx, Paused{s.paused});
            },
            [&](SetControlTakenBack& e) {
                if (phase != AccessPhase::Active) return;
                s.control_taken_back = e.taken_back;
                emit(fx, InputSuspended{s.paused || e.taken_back});
            },
            [&](Stop&) {
                if (!in({AccessPhase::Pending, AccessPhase::Active})) return;
                emit(fx, StopRequested{});
                end_session(s, true, fx);
            },
            [&](Dismiss&) {
                if (phase != AccessPhase::Ended) return;
                s.request.reset();
                s.last_session_duration.reset();
                s.phase = AccessPhase::Idle;
            },
            [&](RegeneratePassword&) {
                if (!in({AccessPhase::Idle, AccessPhase::Ended})) return;
                s.resume.reset();
                draw_password(s, fx);
            },
            [&](SetPasswordLifetime& e) {
                s.password_lifetime = e.lifetime;
                check_password_expiry(s, s.clock->now_ms(), fx);
            },
            [&](SetPolicy& e) {
                s.config.default_permission = e.default_permission;
                s.config.require_approval = e.require_approval;
            },
            [&](Tick&) {
                const std::int64_t now = s.clock->now_ms();
                expire_resume(s, now, fx);
                check_password_expiry(s, now, fx);
            },
        },
        event);
    return fx;
}

bool pending_delay_elapsed(const AccessState& s) {
    if (s.phase != AccessPhase::Pending) return false;
    if (!s.pending_since) return true;
    return age(s.clock->now_ms(), *s.pending_since) >= s.config.accept_delay.count();
}

Millis pending_delay_remaining(const AccessState& s) {
    if (s.phase != AccessPhase::Pending || !s.pending_since) return Millis{0};
    const std::int64_t left = sat_sub(s.config.accept_delay.count(), age(s.clock->now_ms(), *s.pending_since));
    return Millis{left < 0 ? 0 : left};
}

bool in_resume_window(const AccessState& s, const std::vector<std::uint8_t>& key) {
    return s.resume && s.resume->key == key_text(key) && s.clock->now_ms() < s.resume->deadline;
}

void audit_exec(AccessState& s, bool finished, std::string_view detail) {
    (void)audit_log::append(s.log, finished ? AuditEventType::ExecFinished : AuditEventType::ExecStarted, caller_of(s),
                            detail);
}

void audit_privacy(AccessState& s, bool started, std::string_view detail) {
    (void)audit_log::append(s.log, started ? AuditEventType::PrivacyStarted : AuditEventType::PrivacyStopped,
                            caller_of(s), detail);
}

void audit_virtual_display(AccessState& s, std::string_view detail) {
    (void)audit_log::append(s.log, AuditEventType::VirtualDisplay, caller_of(s), detail);
}

}  // namespace zanur::access
