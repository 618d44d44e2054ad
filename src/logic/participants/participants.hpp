// The roster of technicians in one session: members, who holds control, pending join and
// control requests, and the cool-downs that stop a refused request from being repeated.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/clock.hpp"

namespace zanur::participants {

using Millis = std::chrono::milliseconds;

// The actor name of the local user in the operations that take an actor. No technician
// may be admitted under this id, or it would act with the local user's rights.
inline constexpr std::string_view host_actor = "host";

struct ParticipantsConfig {
    std::uint64_t extra_limit = 3;
    std::uint64_t max_pending = 2;
    Millis rejoin_cooldown{60'000};
    Millis control_request_cooldown{10'000};
    Millis deadline_duration{3'000};
};

enum class Role : std::uint8_t { Controller = 0, Viewer = 1 };

struct Participant {
    std::string id;
    std::string name;
    std::int64_t joined_at = 0;
    std::uint64_t seq = 0;
    Role role = Role::Viewer;
    bool operator==(const Participant&) const = default;
};

struct ParticipantView {
    std::string id;
    std::string name;
    std::int64_t joined_at = 0;
    Role role = Role::Viewer;
    bool operator==(const ParticipantView&) const = default;
};

struct RosterView {
    std::string self_id;
    std::vector<ParticipantView> participants;  // admission order
    std::optional<std::string> controller;
    Role self_role = Role::Viewer;
};

// Codes returned to the engine.
inline constexpr std::uint8_t join_queued = 0;
inline constexpr std::uint8_t join_full = 1;
inline constexpr std::uint8_t join_cooling_down = 2;
inline constexpr std::uint8_t control_queued_with_controller = 0;
inline constexpr std::uint8_t control_queued_no_controller = 1;
inline constexpr std::uint8_t control_refused = 2;

struct Participants {
    Participants(ParticipantsConfig config, ClockHandle clock);

    std::optional<std::string> controller;
    std::unordered_map<std::string, Participant> members;
    std::map<std::string, std::string> pending_joins;
    std::unordered_map<std::string, std::int64_t> refusals;
    std::map<std::string, std::int64_t> control_requests;
    std::unordered_map<std::string, std::int64_t> control_request_times;
    std::uint64_t next_seq = 0;
    std::int64_t deadline = 0;
    ParticipantsConfig config;
    ClockHandle clock;
};

std::uint8_t request_join_checked(Participants& p, const std::string& id, const std::string& name);
std::uint8_t request_join(Participants& p, const std::string& id, const std::string& name);
void refuse_join(Participants& p, const std::string& id);
void drop_pending(Participants& p, const std::string& id);
std::optional<Participant> admit(Participants& p, const std::string& request_key, const std::string& id,
                                 const std::string& name, bool wants_control);
std::uint8_t request_control(Participants& p, const std::string& id);
bool withdraw_control_request(Participants& p, std::string_view actor, const std::string& target);
bool grant_control(Participants& p, std::string_view actor, const std::string& target);
bool reclaim_control(Participants& p);
bool kick(Participants& p, std::string_view actor, const std::string& target);
bool remove(Participants& p, const std::string& id);
std::optional<std::string> remove_and_hand_over(Participants& p, const std::string& id);
std::optional<std::string> hand_over_from(Participants& p, const std::string& id);
void clear(Participants& p);
std::optional<Participant> get(const Participants& p, const std::string& id);
bool contains(const Participants& p, const std::string& id);
std::vector<Participant> sorted_list(const Participants& p);
std::optional<RosterView> snapshot_for(const Participants& p, const std::string& id);
void arm_deadline(Participants& p);
bool deadline_pending(const Participants& p);

}  // namespace zanur::participants
