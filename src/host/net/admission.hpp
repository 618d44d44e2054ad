// Connection admission on the host's direct side: the places kept for strangers while they wait
// for their first byte, in the web server and in the engine's sessions, each table with limits
// of its own, all ranked by the one rule of admission::Places and paid from one budget per
// source (admission::SourceBook), under one lock. The guard gives a connection's place back when
// its session ends; a connection that ends without proving anything is charged to its source.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "admission/params.hpp"
#include "admission/places.hpp"
#include "admission/source_book.hpp"
#include "admission/stranger_churn.hpp"
#include "common/guarded.hpp"
#include "common/result.hpp"

namespace zanur::host::net {

using AdmissionClock = admission::Clock;
using AdmissionStage = admission::Stage;

// The tables of places.
enum class AdmissionTable : std::uint8_t {
    FirstByte,  // accepted TCP connections waiting for their first byte
    Web,        // the web server's connections past their first byte
    Sessions,   // the engine's session connections (TCP, WebSocket, QUIC, rendezvous paths)
};

struct AdmissionSettings {
    admission::BookRules book = admission::host_book;
    // Neither waiting for a first byte nor a web request is a handshake: they cost no start, but
    // a place renewed, held silent past its grace or through its wait, or a refusal knocked at
    // flat out costs its address as a handshake's failure does.
    admission::PlaceRules first_byte = admission::first_byte_places;
    admission::PlaceRules web = admission::web_places;
    admission::PlaceRules sessions = admission::session_places;
};

// Who holds a place, for the one that takes it over.
struct AdmissionHolder {
    std::uint64_t connection = 0;
    // How the holder is stopped when it gives its place up, for holders that run where the one
    // taking their place cannot reach them; empty: whoever takes the place stops it by number.
    std::function<void()> give_way;
};

// Every table and the budgets they share; reached under the lock of AdmissionCounters.
class AdmissionPlaces {
public:
    explicit AdmissionPlaces(const AdmissionSettings& settings = {});
    AdmissionPlaces(const AdmissionPlaces&) = delete;
    AdmissionPlaces& operator=(const AdmissionPlaces&) = delete;

    admission::SourceBook book;
    admission::Places& table(AdmissionTable t);
    const admission::Places& table(AdmissionTable t) const;
    std::map<std::pair<AdmissionTable, std::uint64_t>, AdmissionHolder> holders;
    // A connection's place in `t` ends (admission::Places::leave), counted in the churn.
    void leave(AdmissionTable t, std::uint64_t number, admission::Instant now, admission::Ending how);
    // Places that ended lately, in every table: the engine gives back what their connections
    // freed once they stop ending (churn_over).
    admission::StrangerChurn churn;

private:
    admission::Places first_byte_;
    admission::Places web_;
    admission::Places sessions_;
};
using AdmissionCounters = guarded<AdmissionPlaces>;

// A place's address without holding it: a WebSocket's bridge holds its web place until the engine
// takes the session it carries, which then gives the place back through the ticket.
class AdmissionTicket {
public:
    AdmissionTicket(std::weak_ptr<AdmissionCounters> counters, AdmissionTable table, std::uint64_t number)
        : counters_(std::move(counters)), table_(table), number_(number) {}
    // Gives the place back, as no fault of its holder's; nothing when it is already gone.
    void release() const;

private:
    std::weak_ptr<AdmissionCounters> counters_;
    AdmissionTable table_ = AdmissionTable::Sessions;
    std::uint64_t number_ = 0;
};

class AdmissionGuard {
public:
    AdmissionGuard(std::shared_ptr<AdmissionCounters> counters, AdmissionTable table, std::string label,
                   std::uint64_t number)
        : counters_(std::move(counters)), table_(table), label_(std::move(label)), number_(number) {}
    AdmissionGuard(AdmissionGuard&&) noexcept = default;
    AdmissionGuard& operator=(AdmissionGuard&& o) noexcept {
        if (this != &o) {
            release();
            counters_ = std::move(o.counters_);
            table_ = o.table_;
            label_ = std::move(o.label_);
            number_ = o.number_;
        }
        return *this;
    }
    ~AdmissionGuard() { release(); }
    const std::string& label() const { return label_; }
    // Records the connection's progress; false when its place was already given up.
    bool advance(AdmissionStage stage);
    AdmissionTicket ticket() const { return AdmissionTicket(counters_, table_, number_); }
    // Gives the place back now. One that proved nothing is charged to its source, unless
    // `blameless` (its end was no fault of its own).
    void release(bool blameless = false);

private:
    std::shared_ptr<AdmissionCounters> counters_;
    AdmissionTable table_ = AdmissionTable::Sessions;
    std::string label_;
    std::uint64_t number_ = 0;
};

struct Admitted {
    AdmissionGuard guard;
    // The connection that gave its place up for this one: the caller stops it (through its
    // give_way when it has one).
    std::optional<AdmissionHolder> displaced;
};

// A place in `table` for `connection` from `label`, arriving at `now`, as admission::Places
// gives it (weighed against the budget of all as `weighing` says), or why it was refused (its
// source's budget spent, too many handshakes lately, or no place that may be taken over). A
// refusal costs nothing: whoever makes the connection wait charges for it as its way of waiting
// demands. `give_way` is kept with the place for when it is taken over in turn.
Result<Admitted, admission::Refusal> admit_connection(const std::shared_ptr<AdmissionCounters>& counters,
                                                      AdmissionTable table, const std::string& label,
                                                      std::uint64_t connection, AdmissionClock::time_point now,
                                                      std::function<void()> give_way = {},
                                                      const admission::Weighing& weighing = {});

// Why `label` would be refused a place in `table` now (admission::Places::judge); nothing when it
// would get one. Changes nothing.
std::optional<admission::Refusal> would_refuse(const AdmissionCounters& counters, AdmissionTable table,
                                               std::string_view label, AdmissionClock::time_point now,
                                               const admission::Weighing& weighing = {});

// How many places of `table` are held in all, and how many of them `label` holds that have not
// proven the password (what it has under way there).
std::size_t places_held(const AdmissionCounters& counters, AdmissionTable table);
std::size_t unproven_places_held_by(const AdmissionCounters& counters, AdmissionTable table, std::string_view label);

// True when `label` has spent its budget of handshake starts: a TCP connection from it is closed
// as soon as it is accepted, before any table.
bool source_spent(AdmissionCounters& counters, const std::string& label, AdmissionClock::time_point now);
// True once a churn of strangers is over (StrangerChurn::over): the memory they freed may go back.
bool churn_over(AdmissionCounters& counters, bool line_empty, AdmissionClock::time_point now);

// How `label` stands (admission::SourceBook::standing).
admission::Standing standing_of(AdmissionCounters& counters, std::string_view label, AdmissionClock::time_point now);
// A refusal or an end priced for `label`, as `charge` says, by a connection that wanted a place
// in `table` (whose share for one address is what a burst of its turn-aways may be).
void settle(AdmissionCounters& counters, AdmissionTable table, std::string_view label, admission::Charge charge,
            AdmissionClock::time_point now);

}  // namespace zanur::host::net
