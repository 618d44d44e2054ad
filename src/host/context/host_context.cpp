#include "host/context/host_context.hpp"

namespace zanur::host::context {

namespace {

constexpr vexo::channel::LockoutLimits lockout_limits() {
    vexo::channel::LockoutLimits l;
    l.address_failures = 5;
    l.window_us = 300'000'000;
    l.base_lock_us = 30'000'000;
    l.max_lock_us = 900'000'000;
    l.global_failures = 30;
    l.global_lock_us = 60'000'000;
    return l;
}

}  // namespace

SharedTables::SharedTables(RandomSource& seeds, std::chrono::milliseconds controller_ttl)
    : lockout(lockout_limits(), seeds),
      replay(seeds, vexo::channel::ReplayCache::default_capacity),
      registry(controller_ttl) {}

HostContext::HostContext(HostContextParts parts)
    : settings{.config = std::move(parts.config)},
      services{.capture = capture::clone_capture_handle(parts.capture)},
      tables(parts.seeds, settings.config.controller_ttl),
      links{.peer_records = std::move(parts.peer_records),
            .events = std::move(parts.events),
            .verifier = std::move(parts.verifier),
            .status = std::move(parts.status),
            .session_status = std::move(parts.session_status),
            .access_view = std::move(parts.access_view)} {}

}  // namespace zanur::host::context
