// Connection admission: how many connections are open in all and per label, under one lock,
// and the guard that gives a connection's place back when its session ends. A connection that
// has proven nothing never keeps out one that may: when every place is held, a newcomer takes
// the place of a connection that has proven nothing either, chosen so that a label that keeps
// reconnecting loses its own places first and a newcomer from a quiet label keeps its place
// long enough to prove itself. The engine's sessions and the web server's connections each have
// places of their own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "common/guarded.hpp"

namespace zanur::host::net {

// How far a connection has got. Until it has sent its proof it has proven nothing, and its
// place may go to a newcomer; from then on it keeps it.
enum class AdmissionStage : std::uint8_t {
    Connected = 0,      // nothing answered yet
    HelloAnswered = 1,  // the ServerHello is sent; the proof is awaited
    ProofSent = 2,      // a well-formed proof is in; its verdict is awaited
    Authenticated = 3,  // past the proof (at the person's prompt, or in its session)
};

using AdmissionClock = std::chrono::steady_clock;

// How often a label has come lately: every admission adds one, and the sum halves every
// `arrivals_half_life`.
struct LabelArrivals {
    double recent = 0;
    AdmissionClock::time_point at{};
};
inline constexpr std::chrono::seconds arrivals_half_life{30};
// Labels whose arrivals are remembered at most; beyond, the quietest without a place are forgotten.
inline constexpr std::size_t remembered_labels = 4096;

struct AdmissionHolder {
    std::string label;
    std::uint64_t connection = 0;
    AdmissionStage stage = AdmissionStage::Connected;
    // How the holder is stopped when it gives its place up, for holders that run where the one
    // taking their place cannot reach them; empty: whoever takes the place stops it by number.
    std::function<void()> give_way;
};

struct AdmissionPlaces {
    std::uint64_t total = 0;
    std::map<std::string, std::uint64_t, std::less<>> per_label;
    // Every connection holding a place, by admission number (oldest first).
    std::map<std::uint64_t, AdmissionHolder> holders;
    std::uint64_t next_number = 0;
    std::map<std::string, LabelArrivals, std::less<>> arrivals;
};
// The places, shared by the engine and every admitted connection's guard.
using AdmissionCounters = guarded<AdmissionPlaces>;

// The progress of a place without holding it: the session carried by a WebSocket records its
// steps on the place its bridge holds on the web server.
class AdmissionTicket {
public:
    AdmissionTicket(std::weak_ptr<AdmissionCounters> counters, std::uint64_t number)
        : counters_(std::move(counters)), number_(number) {}
    // Records the progress; false when the place was already given up.
    bool advance(AdmissionStage stage) const;

private:
    std::weak_ptr<AdmissionCounters> counters_;
    std::uint64_t number_ = 0;
};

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
            carrier_ = std::move(o.carrier_);
        }
        return *this;
    }
    ~AdmissionGuard() { release(); }
    const std::string& label() const { return label_; }
    // Records the connection's progress, on the carrier's place as well; false when its own place
    // was already given up.
    bool advance(AdmissionStage stage);
    // The connection's progress is also recorded on `carrier`, the place of what carries it.
    void carried_by(AdmissionTicket carrier) { carrier_ = std::move(carrier); }
    AdmissionTicket ticket() const { return AdmissionTicket(counters_, number_); }
    // Gives the place back now.
    void release();

private:
    std::shared_ptr<AdmissionCounters> counters_;
    std::string label_;
    std::uint64_t number_ = 0;
    std::optional<AdmissionTicket> carrier_;
};

struct Admitted {
    AdmissionGuard guard;
    // The connection that gave its place up for this one: the caller stops it (through its
    // give_way when it has one).
    std::optional<AdmissionHolder> displaced;
};

// A place for `connection` with this label, arriving at `now`. When the label holds
// `per_label_limit` places, or all `global_limit` are held, the place of a connection that has
// not sent its proof is taken over: the label's own oldest first; else, at the global limit, one
// of the label holding the most places, then of the label that came most often lately, then the
// oldest. None when no such connection is there. `give_way` is kept
// with the place for when it is taken over in turn.
std::optional<Admitted> admit_connection(const std::shared_ptr<AdmissionCounters>& counters,
                                         const std::string& label, std::uint64_t connection,
                                         AdmissionClock::time_point now, std::uint64_t global_limit,
                                         std::uint64_t per_label_limit, std::function<void()> give_way = {});

}  // namespace zanur::host::net
