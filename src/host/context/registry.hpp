// The controller registry: the controllers that connected with a device key, live while their
// session runs and resumable for a while after their connection was cut, each entry with a
// generation that a resume must present. The host context keeps it behind its own lock (guarded).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/core/host_event.hpp"
#include "host/core/peer_records.hpp"
#include "host/core/key_text.hpp"
#include "host/core/shared_verifier.hpp"
#include "logic/access/permission.hpp"

namespace zanur::host::context {

using ConnectionId = std::uint64_t;
using Instant = std::chrono::steady_clock::time_point;

struct ControllerEntry {
    bool live = true;                     // false: cut, resumable until the deadline
    core::ConnectionId main_connection = 0;
    std::string key_text;                 // the peer key text without "device:"
    std::optional<std::string> name;
    std::optional<Instant> deadline;      // absent while live
    core::SharedVerifier verifier;              // a resume is authorised against it
    std::set<core::ConnectionId> parallel;      // connections attached beside the main one
    std::uint64_t generation = 0;
    access::PermissionSet saved_permissions;      // handed back when the controller resumes
    bool request_pending = false;
    bool was_controller = true;
};

struct InsertRequest {
    bool resume = false;
    std::uint64_t resume_generation = 0;
    std::string key_text;
    std::optional<std::string> name;
    core::SharedVerifier verifier;
    core::Key32 key{};
    core::ConnectionId connection = 0;
    bool request_pending = false;
};

struct GenerationMatch {
    std::uint64_t generation = 0;
    core::SharedVerifier verifier;
};

struct RegistryId {
    core::Key32 key{};
    std::uint64_t generation = 0;
    std::optional<Instant> deadline;
    bool operator==(const RegistryId&) const = default;
};

class ControllerRegistry {
public:
    explicit ControllerRegistry(std::chrono::nanoseconds ttl) : ttl_(ttl) {}

    // Removes every cut entry whose deadline is absent or not after `now`.
    void purge_expired(Instant now);
    // The entry's generation: a resume of a cut entry with the same generation revives it, a
    // connection of a controller already live joins it as a parallel connection, anything else
    // makes a new entry with a new generation.
    std::uint64_t insert(InsertRequest request, Instant now);
    std::optional<GenerationMatch> lookup_generation(const core::Key32& key, Instant now);
    bool remove_if_generation(const core::Key32& key, std::uint64_t generation);
    const ControllerEntry* get_live(const core::Key32& key, std::uint64_t generation, Instant now);
    // Cuts the entry (eviction by a resume): resumable from now for the time-to-live.
    void refresh(const core::Key32& key, std::uint64_t generation, bool was_controller, access::PermissionSet permissions,
                 Instant now);
    // `mode`: 0 keeps a cut entry resumable, 1 removes it when its main connection ended, 2
    // removes it whichever of its connections ended. The deadline when an entry was cut.
    std::optional<Instant> mark_connection_ended(core::ConnectionId connection, core::RegistryMode mode, bool was_controller,
                                                 access::PermissionSet permissions, Instant now);
    // With a key that key's entry, without one every entry.
    bool remove(const std::optional<core::Key32>& key);
    // The same for cut entries only (the local user forgetting resumable sessions).
    bool purge_marked(const std::optional<core::Key32>& key);
    // Expired entries go; every other cut entry stays resumable for a full time-to-live from now
    // (a later deadline is kept).
    void renew_cut(Instant now);
    std::vector<RegistryId> snapshot_ids(Instant now);
    // Entries with a deadline first, soonest first; then the others by key text form.
    std::vector<core::ResumeSummary> snapshot_sorted(Instant now);

    std::size_t size() const { return entries_.size(); }
    const ControllerEntry* find(const core::Key32& key) const;

private:
    std::map<core::Key32, ControllerEntry> entries_;
    std::uint64_t next_generation_ = 1;
    std::chrono::nanoseconds ttl_;
};

namespace registry {

// One row of the resumable list: `now` is the snapshot's instant, `snapshot_time` the time
// the deadlines are measured from.
core::ResumeSummary summarise_entry(const core::Key32& key, const ControllerEntry& entry, Instant now, Instant snapshot_time);

}  // namespace registry

// Lateness of the active phase's 10 ms tick over the last half second.
struct ArrivalTracker {
    struct Sample {
        std::uint64_t time_us = 0;
        std::uint64_t lateness_us = 0;
    };
    std::optional<std::uint64_t> expected_us;
    std::deque<Sample> samples;
    Instant next_deadline{};
};

namespace registry {

void record_arrival(ArrivalTracker& tracker, std::uint64_t now_us, Instant now);

}  // namespace registry
}  // namespace zanur::host::context
