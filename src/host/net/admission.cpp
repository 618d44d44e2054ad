#include "host/net/admission.hpp"

#include <utility>

namespace zanur::host::net {

AdmissionPlaces::AdmissionPlaces(const AdmissionSettings& settings)
    : book(settings.book, system_sip_key()),
      first_byte_(settings.first_byte, book),
      web_(settings.web, book),
      sessions_(settings.sessions, book) {}

admission::Places& AdmissionPlaces::table(AdmissionTable t) {
    switch (t) {
        case AdmissionTable::FirstByte: return first_byte_;
        case AdmissionTable::Web: return web_;
        case AdmissionTable::Sessions: break;
    }
    return sessions_;
}

const admission::Places& AdmissionPlaces::table(AdmissionTable t) const {
    return const_cast<AdmissionPlaces*>(this)->table(t);
}

void AdmissionPlaces::leave(AdmissionTable t, std::uint64_t number, admission::Instant now, admission::Ending how) {
    table(t).leave(number, now, how);
    churn.left(now);
}

namespace {

void give_back(AdmissionCounters& counters, AdmissionTable table, std::uint64_t number, bool blameless) {
    counters.with([&](AdmissionPlaces& c) {
        c.leave(table, number, AdmissionClock::now(), blameless ? admission::Ending::blameless : admission::Ending::failed);
        c.holders.erase({table, number});
    });
}

}  // namespace

void AdmissionTicket::release() const {
    if (const auto counters = counters_.lock()) give_back(*counters, table_, number_, true);
}

bool AdmissionGuard::advance(AdmissionStage stage) {
    if (!counters_) return false;
    auto c = counters_->lock();
    return c->table(table_).advance(number_, stage, AdmissionClock::now());
}

void AdmissionGuard::release(bool blameless) {
    if (!counters_) return;
    give_back(*counters_, table_, number_, blameless);
    counters_.reset();
}

Result<Admitted, admission::Refusal> admit_connection(const std::shared_ptr<AdmissionCounters>& counters,
                                                      AdmissionTable table, const std::string& label,
                                                      std::uint64_t connection, AdmissionClock::time_point now,
                                                      std::function<void()> give_way,
                                                      const admission::Weighing& weighing) {
    auto places = counters->lock();
    auto entry = places->table(table).admit(label, now, true, weighing);
    if (!entry) return err(entry.error());
    std::optional<AdmissionHolder> displaced;
    if (entry->gave_way) {
        if (auto it = places->holders.find({table, *entry->gave_way}); it != places->holders.end()) {
            displaced = std::move(it->second);
            places->holders.erase(it);
        }
    }
    places->holders.emplace(std::pair{table, entry->place}, AdmissionHolder{connection, std::move(give_way)});
    return Admitted{AdmissionGuard(counters, table, label, entry->place), std::move(displaced)};
}

std::optional<admission::Refusal> would_refuse(const AdmissionCounters& counters, AdmissionTable table,
                                               std::string_view label, AdmissionClock::time_point now,
                                               const admission::Weighing& weighing) {
    return counters.with([&](const AdmissionPlaces& c) { return c.table(table).judge(label, now, true, weighing).refused; });
}

std::size_t places_held(const AdmissionCounters& counters, AdmissionTable table) {
    return counters.with([&](const AdmissionPlaces& c) { return c.table(table).size(); });
}

std::size_t unproven_places_held_by(const AdmissionCounters& counters, AdmissionTable table, std::string_view label) {
    return counters.with([&](const AdmissionPlaces& c) { return c.table(table).unproven_held_by(label); });
}

bool source_spent(AdmissionCounters& counters, const std::string& label, AdmissionClock::time_point now) {
    return counters.with([&](const AdmissionPlaces& c) { return c.book.source_spent(label, now); });
}

bool churn_over(AdmissionCounters& counters, bool line_empty, AdmissionClock::time_point now) {
    return counters.with([&](AdmissionPlaces& c) { return c.churn.over(line_empty, now); });
}

admission::Standing standing_of(AdmissionCounters& counters, std::string_view label, AdmissionClock::time_point now) {
    return counters.with([&](const AdmissionPlaces& c) { return c.book.standing(label, now); });
}

void settle(AdmissionCounters& counters, AdmissionTable table, std::string_view label, admission::Charge charge,
            AdmissionClock::time_point now) {
    if (charge == admission::Charge::none) return;
    counters.with([&](AdmissionPlaces& c) { c.book.settle(label, charge, now, c.table(table).rules().per_source); });
}

}  // namespace zanur::host::net
