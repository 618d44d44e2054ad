#include "rendezvous-client/presence_events.hpp"

#include <algorithm>
#include <limits>

#include "presence/signature.hpp"

namespace zanur::rendezvous_client {

std::uint64_t ServiceClockReading::now(SteadyInstant at) const {
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(at - welcome_at).count();
    const auto seconds = static_cast<std::uint64_t>(std::max<std::int64_t>(0, elapsed));
    if (server_time > std::numeric_limits<std::uint64_t>::max() - seconds) return std::numeric_limits<std::uint64_t>::max();
    return server_time + seconds;
}

namespace {

std::optional<PresenceEvent> screen(ScreeningState& state, SteadyInstant now, const presence::ConnectRequest& request,
                                    const presence::ParsedMessage& parsed) {
    if (!presence::verify_signature(parsed, request.from_pk)) return std::nullopt;
    const std::uint64_t service_now = state.clock.now(now);
    const std::uint64_t gap = request.ts > service_now ? request.ts - service_now : service_now - request.ts;
    if (gap > static_cast<std::uint64_t>(request_freshness.count())) return std::nullopt;
    if (request.ts < state.service_start) return std::nullopt;
    if (state.replay) {
        std::erase_if(*state.replay, [now](const auto& entry) { return entry.second <= now; });
        std::array<std::uint8_t, 48> key{};
        std::copy(request.from_pk.begin(), request.from_pk.end(), key.begin());
        std::copy(request.nonce.begin(), request.nonce.end(), key.begin() + 32);
        const auto [it, inserted] = state.replay->insert_or_assign(key, now + replay_memory);
        if (!inserted) return std::nullopt;  // a replay; its memory now runs from this copy
    }
    event::IncomingRequest out;
    out.from_id = request.from_id;
    out.addrs = request.addrs;
    out.target = request.target;
    out.srv = request.srv;
    out.req_id = request.req_id;
    out.from_pk = request.from_pk;
    if (request.host_bind) out.host_bind = *request.host_bind != 0;
    const auto* resume = parsed.raw.find("resume");
    out.resume = resume && resume->as_bool() && *resume->as_bool();
    return PresenceEvent(std::move(out));
}

}  // namespace

std::optional<PresenceEvent> to_event(ScreeningState& state, SteadyInstant now, const presence::ParsedMessage& parsed) {
    const presence::Message& m = parsed.message;
    std::optional<PresenceEvent> out;
    if (const auto* request = std::get_if<presence::ConnectRequest>(&m)) {
        out = screen(state, now, *request, parsed);
    } else if (const auto* addresses = std::get_if<presence::Addresses>(&m)) {
        out.emplace(std::in_place_type<event::PeerAddresses>, *addresses);
    } else if (const auto* grant = std::get_if<presence::RelayGrant>(&m)) {
        out.emplace(std::in_place_type<event::RelayGranted>, *grant);
    } else if (const auto* error = std::get_if<presence::ErrorMsg>(&m)) {
        out.emplace(std::in_place_type<event::ServiceError>, error->code);
    } else if (const auto* wake = std::get_if<presence::WolWake>(&m)) {
        out.emplace(std::in_place_type<event::WakeOrder>, *wake);
    } else if (const auto* code = std::get_if<presence::TempCode>(&m)) {
        out.emplace(std::in_place_type<event::TempCodeIssued>, *code);
    }
    return out;
}

}  // namespace zanur::rendezvous_client
