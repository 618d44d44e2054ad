// Connection admission: how many connections are open in all and per label, under one lock,
// and the guard that gives a connection's place back when its session ends. A connection that
// has not authenticated never keeps out one that may: when every place is held, a newcomer
// takes the place of a connection still in its handshake.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "common/guarded.hpp"

namespace zanur::host::net {

// How far a connection has got; the earlier it is, the sooner it gives its place up.
enum class AdmissionStage : std::uint8_t {
    Connected = 0,      // nothing answered yet
    HelloAnswered = 1,  // the ServerHello is sent; the proof is awaited
    Authenticated = 2,  // never gives its place up
};

struct AdmissionHolder {
    std::string label;
    std::uint64_t connection = 0;
    AdmissionStage stage = AdmissionStage::Connected;
};

struct AdmissionPlaces {
    std::uint64_t total = 0;
    std::map<std::string, std::uint64_t, std::less<>> per_label;
    // Every connection holding a place, by admission number (oldest first).
    std::map<std::uint64_t, AdmissionHolder> holders;
    std::uint64_t next_number = 0;
};
// The places, shared by the engine and every admitted connection's guard.
using AdmissionCounters = guarded<AdmissionPlaces>;

class AdmissionGuard {
public:
    AdmissionGuard(std::shared_ptr<AdmissionCounters> counters, std::string label, std::uint64_t number)
        : counters_(std::move(counters)), label_(std::move(label)), number_(number) {}
    AdmissionGuard(AdmissionGuard&&) noexcept = default;
    AdmissionGuard& operator=(AdmissionGuard&& o) noexcept {
        if (this != &o) {
            release();
            counters_ = std::move(o.counters_);
            label_ = std::move(o.label_);
            number_ = o.number_;
        }
        return *this;
    }
    ~AdmissionGuard() { release(); }
    const std::string& label() const { return label_; }
    // Records the connection's progress; false when its place was already given up.
    bool advance(AdmissionStage stage);

private:
    void release();
    std::shared_ptr<AdmissionCounters> counters_;
    std::string label_;
    std::uint64_t number_ = 0;
};

struct Admitted {
    AdmissionGuard guard;
    // The connection that gave its place up for this one: the caller stops it.
    std::optional<std::uint64_t> displaced;
};

// A place for `connection` with this label, or none when the label's count has reached
// `per_label_limit`, or the total has reached `global_limit` and every place is authenticated.
// At the global limit the place of an unauthenticated connection is taken over: the least
// advanced first, then one of the label holding the most places, then the oldest.
std::optional<Admitted> admit_connection(const std::shared_ptr<AdmissionCounters>& counters,
                                         const std::string& label, std::uint64_t connection,
                                         std::uint64_t global_limit, std::uint64_t per_label_limit);

}  // namespace zanur::host::net
