#include "logic/participants/participants.hpp"

#include <algorithm>

#include "common/saturating.hpp"

namespace zanur::participants {
namespace {

// Whether a request recorded at `at` is still within `cooldown` of now.
bool cooling_down(std::int64_t now, std::int64_t at, Millis cooldown) { return sat_sub(now, at) < cooldown.count(); }

bool may_direct(const Participants& p, std::string_view actor) {
    return actor == host_actor || (p.controller && *p.controller == actor);
}

void set_controller(Participants& p, std::optional<std::string> next) {
    if (p.controller) {
        if (auto it = p.members.find(*p.controller); it != p.members.end()) it->second.role = Role::Viewer;
    }
    p.controller = std::move(next);
    if (p.controller) {
        if (auto it = p.members.find(*p.controller); it != p.members.end()) it->second.role = Role::Controller;
    }
    p.control_requests.clear();
}

std::optional<std::string> take_over(Participants& p, const std::string* excluded) {
    const Participant* best = nullptr;
    for (const auto& [id, m] : p.members) {
        if (m.role != Role::Viewer || (excluded && id == *excluded)) continue;
        if (!best || m.joined_at < best->joined_at || (m.joined_at == best->joined_at && m.seq < best->seq)) best = &m;
    }
    if (!best) return std::nullopt;
    std::string id = best->id;
    set_controller(p, id);
    return id;
}

}  // namespace

Participants::Participants(ParticipantsConfig cfg, ClockHandle c) : config(cfg), clock(std::move(c)) {}

std::uint8_t request_join_checked(Participants& p, const std::string& id, const std::string& name) {
    if (p.pending_joins.size() + p.members.size() > p.config.extra_limit) return join_full;
    return request_join(p, id, name);
}

std::uint8_t request_join(Participants& p, const std::string& id, const std::string& name) {
    if (auto it = p.refusals.find(id);
        it != p.refusals.end() && cooling_down(p.clock->now_ms(), it->second, p.config.rejoin_cooldown))
        return join_cooling_down;
    if (p.members.size() > p.config.extra_limit || p.pending_joins.size() >= p.config.max_pending ||
        p.pending_joins.contains(id) || id == host_actor)
        return join_full;
    p.pending_joins.emplace(id, name);
    return join_queued;
}

void refuse_join(Participants& p, const std::string& id) {
    p.pending_joins.erase(id);
    p.refusals[id] = p.clock->now_ms();
}

void drop_pending(Participants& p, const std::string& id) { p.pending_joins.erase(id); }

std::optional<Participant> admit(Participants& p, const std::string& request_key, const std::string& id,
                                 const std::string& name, bool wants_control) {
    p.pending_joins.erase(request_key);
    if (p.members.size() > p.config.extra_limit || p.members.contains(id) || id == host_actor) return std::nullopt;
    Participant m{id, name, p.clock->now_ms(), p.next_seq++, Role::Viewer};
    if (!p.controller && wants_control) {
        m.role = Role::Controller;
        p.controller = id;
    }
    p.members.emplace(id, m);
    return m;
}

std::uint8_t request_control(Participants& p, const std::string& id) {
    auto it = p.members.find(id);
    if (it == p.members.end() || it->second.role != Role::Viewer || p.control_requests.contains(id))
        return control_refused;
    const std::int64_t now = p.clock->now_ms();
    if (auto last = p.control_request_times.find(id);
        last != p.control_request_times.end() && cooling_down(now, last->second, p.config.control_request_cooldown))
        return control_refused;
    p.control_request_times[id] = now;
    p.control_requests[id] = now;
    return p.controller ? control_queued_with_controller : control_queued_no_controller;
}

bool withdraw_control_request(Participants& p, std::string_view actor, const std::string& target) {
    if (!may_direct(p, actor)) return false;
    return p.control_requests.erase(target) > 0;
}

bool grant_control(Participants& p, std::string_view actor, const std::string& target) {
    if (!may_direct(p, actor) || !p.members.contains(target) || p.controller == target) return false;
    set_controller(p, target);
    return true;
}

bool reclaim_control(Participants& p) {
    if (!p.controller) return false;
    set_controller(p, std::nullopt);
    return true;
}

bool kick(Participants& p, std::string_view actor, const std::string& target) {
    if (!may_direct(p, actor)) return false;
    auto it = p.members.find(target);
    if (it == p.members.end()) return false;
    if (actor != host_actor && it->second.role != Role::Viewer) return false;
    (void)remove_and_hand_over(p, target);
    return true;
}

bool remove(Participants& p, const std::string& id) {
    if (p.members.erase(id) == 0) return false;
    p.control_requests.erase(id);
    p.control_request_times.erase(id);
    if (p.controller == id) p.controller.reset();
    return true;
}

std::optional<std::string> remove_and_hand_over(Participants& p, const std::string& id) {
    const bool held = p.controller == id;
    if (!remove(p, id)) return std::nullopt;
    if (!held) return std::nullopt;
    return take_over(p, nullptr);
}

std::optional<std::string> hand_over_from(Participants& p, const std::string& id) {
    if (p.controller != id) return std::nullopt;
    return take_over(p, &id);
}

void clear(Participants& p) {
    p.members.clear();
    p.controller.reset();
    p.control_requests.clear();
    p.pending_joins.clear();
}

std::optional<Participant> get(const Participants& p, const std::string& id) {
    auto it = p.members.find(id);
    if (it == p.members.end()) return std::nullopt;
    return it->second;
}

bool contains(const Participants& p, const std::string& id) { return p.members.contains(id); }

std::vector<Participant> sorted_list(const Participants& p) {
    std::vector<Participant> out;
    out.reserve(p.members.size());
    for (const auto& [id, m] : p.members) out.push_back(m);
    std::sort(out.begin(), out.end(), [](const Participant& a, const Participant& b) { return a.seq < b.seq; });
    return out;
}

std::optional<RosterView> snapshot_for(const Participants& p, const std::string& id) {
    auto self = p.members.find(id);
    if (self == p.members.end()) return std::nullopt;
    RosterView v{id, {}, p.controller, self->second.role};
    for (const auto& m : sorted_list(p)) v.participants.push_back({m.id, m.name, m.joined_at, m.role});
    return v;
}

void arm_deadline(Participants& p) { p.deadline = sat_add(p.clock->now_ms(), p.config.deadline_duration.count()); }

bool deadline_pending(const Participants& p) { return p.clock->now_ms() < p.deadline; }

}  // namespace zanur::participants
