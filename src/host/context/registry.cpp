#include "host/context/registry.hpp"

#include <algorithm>

namespace zanur::host::context {

void ControllerRegistry::purge_expired(Instant now) {
    std::erase_if(entries_, [now](const auto& kv) {
        const auto& e = kv.second;
        return !e.live && (!e.deadline || *e.deadline <= now);
    });
}

void ControllerRegistry::renew_cut(Instant now) {
    purge_expired(now);
    const Instant renewed = now + std::chrono::duration_cast<Instant::duration>(ttl_);
    for (auto& [key, e] : entries_)
        if (!e.live && e.deadline && *e.deadline < renewed) e.deadline = renewed;
}

std::uint64_t ControllerRegistry::insert(InsertRequest q, Instant now) {
    purge_expired(now);
    if (auto it = entries_.find(q.key); it != entries_.end()) {
        auto& e = it->second;
        if (q.resume && e.generation == q.resume_generation) {
            e.live = true;
            e.main_connection = q.connection;
            e.deadline.reset();
            if (q.name) e.name = std::move(q.name);
            return e.generation;
        }
        if (e.live) {
            e.parallel.insert(q.connection);
            return e.generation;
        }
        // A cut entry that this connection does not resume: replaced, so that an older resume
        // ticket of the controller no longer matches.
    }
    ControllerEntry e;
    e.live = true;
    e.main_connection = q.connection;
    e.key_text = std::move(q.key_text);
    e.name = std::move(q.name);
    e.verifier = std::move(q.verifier);
    e.generation = next_generation_++;
    e.request_pending = q.request_pending;
    e.was_controller = true;
    const auto generation = e.generation;
    entries_.insert_or_assign(q.key, std::move(e));
    return generation;
}

std::optional<GenerationMatch> ControllerRegistry::lookup_generation(const core::Key32& key, Instant now) {
    purge_expired(now);
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    return GenerationMatch{it->second.generation, it->second.verifier};
}

bool ControllerRegistry::remove_if_generation(const core::Key32& key, std::uint64_t generation) {
    auto it = entries_.find(key);
    if (it == entries_.end() || it->second.generation != generation) return false;
    entries_.erase(it);
    return true;
}

const ControllerEntry* ControllerRegistry::get_live(const core::Key32& key, std::uint64_t generation, Instant now) {
    purge_expired(now);
    auto it = entries_.find(key);
    if (it == entries_.end() || it->second.generation != generation) return nullptr;
    return &it->second;
}

const ControllerEntry* ControllerRegistry::find(const core::Key32& key) const {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : &it->second;
}

void ControllerRegistry::refresh(const core::Key32& key, std::uint64_t generation, bool was_controller,
                                 access::PermissionSet permissions, Instant now) {
    auto it = entries_.find(key);
    if (it == entries_.end() || it->second.generation != generation) return;
    auto& e = it->second;
    e.live = false;
    e.was_controller = was_controller;
    e.saved_permissions = permissions;
    e.deadline = now + ttl_;
}

std::optional<Instant> ControllerRegistry::mark_connection_ended(core::ConnectionId c, core::RegistryMode mode,
                                                                 bool was_controller, access::PermissionSet permissions,
                                                                 Instant now) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        auto& e = it->second;
        const bool is_main = e.live && e.main_connection == c;
        const bool is_parallel = e.parallel.contains(c);
        if (!is_main && !is_parallel) continue;
        if (mode == core::RegistryMode::RemoveAny) {
            entries_.erase(it);
            return std::nullopt;
        }
        if (is_main) {
            if (mode == core::RegistryMode::RemoveMain) {
                entries_.erase(it);
                return std::nullopt;
            }
            e.live = false;
            e.was_controller = was_controller;
            e.saved_permissions = permissions;
            e.deadline = now + ttl_;
            return e.deadline;
        }
        e.parallel.erase(c);
        return std::nullopt;
    }
    return std::nullopt;
}

bool ControllerRegistry::remove(const std::optional<core::Key32>& key) {
    if (key) return entries_.erase(*key) > 0;
    const bool any = !entries_.empty();
    entries_.clear();
    return any;
}

bool ControllerRegistry::purge_marked(const std::optional<core::Key32>& key) {
    if (key) {
        auto it = entries_.find(*key);
        if (it == entries_.end() || it->second.live) return false;
        entries_.erase(it);
        return true;
    }
    return std::erase_if(entries_, [](const auto& kv) { return !kv.second.live; }) > 0;
}

std::vector<RegistryId> ControllerRegistry::snapshot_ids(Instant now) {
    purge_expired(now);
    std::vector<RegistryId> out;
    out.reserve(entries_.size());
    for (const auto& [key, e] : entries_) out.push_back(RegistryId{key, e.generation, e.deadline});
    return out;  // the map's key order: sorted and stable between calls
}

std::vector<core::ResumeSummary> ControllerRegistry::snapshot_sorted(Instant now) {
    purge_expired(now);
    std::vector<core::ResumeSummary> rows;
    rows.reserve(entries_.size());
    for (const auto& [key, e] : entries_) rows.push_back(registry::summarise_entry(key, e, now, now));
    std::stable_sort(rows.begin(), rows.end(), [](const core::ResumeSummary& a, const core::ResumeSummary& b) {
        if (a.deadline && b.deadline) return *a.deadline < *b.deadline;
        if (a.deadline != b.deadline) return a.deadline.has_value();  // with a deadline first
        return a.id < b.id;
    });
    return rows;
}

namespace registry {

core::ResumeSummary summarise_entry(const core::Key32& key, const ControllerEntry& e, Instant now, Instant snapshot_time) {
    core::ResumeSummary s;
    s.deadline = e.deadline;
    s.id = core::key_text_form(key);
    s.key_text = e.key_text;
    s.name = e.name;
    if (e.deadline) {
        const auto left = *e.deadline > snapshot_time ? *e.deadline - snapshot_time : Instant::duration::zero();
        s.expires_at = now + left;
    }
    return s;
}

void record_arrival(ArrivalTracker& t, std::uint64_t now_us, Instant now) {
    std::uint64_t lateness = 0;
    if (t.expected_us && now_us > *t.expected_us) lateness = now_us - *t.expected_us;
    t.samples.push_back({now_us, lateness});
    while (!t.samples.empty() && now_us - t.samples.front().time_us > 500'000) t.samples.pop_front();
    t.expected_us = now_us + 10'000;
    t.next_deadline = now + std::chrono::milliseconds(10);
}

}  // namespace registry
}  // namespace zanur::host::context
