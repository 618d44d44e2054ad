// SourceBook: how much handshake work each source (an IP address, or a rendezvous device) has
// had the host do lately, and all sources together. Every handshake start spends a token of its
// source's budget and one of the budget of all; a place that ends without proving anything costs
// one more of its source's and counts as one more failure lately; one that proves the password
// makes its source's budget whole and its record clean. Budgets refill slowly and allow a small
// burst, so a controller that comes now and then never notices them, while a source that keeps
// starting handshakes is refused before the host does anything for it. Pure logic: time comes in
// as a parameter.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "admission/params.hpp"
#include "admission/token_bucket.hpp"
#include "common/keyed_hash.hpp"

namespace zanur::admission {

// Why a newcomer is refused before the host does anything for it.
enum class Refusal : std::uint8_t {
    SourceSpent,  // its source started too many handshakes lately
    AllSpent,     // the host started too many handshakes lately, and this source is not among the quietest
    NoPlace,      // every place is held by a connection that may keep it
};
std::string_view display_text(Refusal r);

// What a connection's end or refusal costs its source.
enum class Charge : std::uint8_t {
    none,
    token,            // one token
    if_knocking_fast,  // one token, when the source was turned away moments before too
};

// How a source stands when it asks for a place.
struct Standing {
    int spent = 0;     // whole tokens of its own budget spent and not yet back
    int failures = 0;  // places of it that ended without a proof, each within a while of the last

    bool failed_lately() const { return failures > 0; }
    bool operator==(const Standing&) const = default;
};

class SourceBook {
public:
    // `hash_key`: of the tables of sources, whose names come from peers (random in the host, so
    // that nobody can choose names that all land in one bucket).
    explicit SourceBook(const BookRules& rules, const SipKey& hash_key = {});
    SourceBook(Budget per_source, Budget in_all) : SourceBook(BookRules{per_source, in_all}) {}

    // Whole tokens the source has spent and not yet got back: 0 for a source not seen lately.
    int spent(std::string_view source, Instant now) const;
    Standing standing(std::string_view source, Instant now) const;
    // True when the source has no token left for a start.
    bool source_spent(std::string_view source, Instant now) const;
    // Nothing when a handshake of `source` may start now. The budget of all is shared out by
    // how quiet the source has been: the more of its own budget a source has spent, the more
    // of the budget of all must be left for it, so that sources that keep coming are refused
    // first and a source that has not come lately can take the last token. `as_spent`: the
    // source is weighed as having spent no more than that (a connection that waited for its turn
    // is weighed as at its arrival).
    std::optional<Refusal> may_start(std::string_view source, Instant now,
                                     std::optional<int> as_spent = std::nullopt) const;

    // A handshake of `source` starts: a token of the source and one of all.
    void start(std::string_view source, Instant now);
    // A start only the budget of all pays for (the source is not proven to be who it says).
    void start_unattributed(Instant now);
    // One token of the source.
    void charge(std::string_view source, Instant now);
    // A place of `source` ended without proving anything: one token, and one more failure lately.
    void failed(std::string_view source, Instant now);
    // A refusal or an end, priced as `c` says. `free_knocks`: the burst of turn-aways a source may
    // have free (its share of the table that turned it away, so that a browser's page of
    // connections, or a few people behind one address, pay nothing); the burst comes back whole
    // over the rules' `knocks_back`.
    void settle(std::string_view source, Charge c, Instant now, std::size_t free_knocks = 1);
    // A handshake of `source` proved the password: the source's budget is whole again and its
    // failures forgotten, as the lockout forgets an address's failures once it succeeds.
    void proven(std::string_view source);

    std::size_t remembered() const { return sources_.size() + knocks_.size(); }
    const Budget& per_source() const { return rules_.per_source; }

private:
    struct Entry {
        double tokens = 0;
        Instant at{};
        std::optional<Instant> failed_at;  // its last failure
        int failures = 0;                  // in a row, each within `failure_remembered` of the last
    };
    const Entry* find(std::string_view source) const;
    double tokens_of(const Entry* e, Instant now) const;
    bool failed_lately(const Entry* e, Instant now) const;
    // Adds `delta` tokens to the source's bucket, within its burst and a debt of at most one burst.
    Entry& change(std::string_view source, double delta, Instant now);
    void forget_some(Instant now);
    // A turn-away of `source`: true when it knocks too fast, having had its `free_knocks` turn-aways
    // lately.
    bool knocks_too_fast(std::string_view source, Instant now, std::size_t free_knocks);
    // Forgets the knock records whose bursts are whole again, and, when `room` is wanted and every
    // record is held, the one nearest to whole.
    void forget_knocks(Instant now, bool room);

    BookRules rules_;
    // The records come from a pool of their own. They outlive the connections whose arrival made
    // them, and allocated among those connections' buffers, a few bytes on each page, they would
    // keep every such page from going back to the system once the connections are gone.
    std::pmr::unsynchronized_pool_resource pool_;
    std::pmr::unordered_map<std::pmr::string, Entry, KeyedStringHash, std::equal_to<>> sources_;
    // Each source's free turn-aways, as a bucket whose burst comes back whole over `knocks_back`,
    // while not full; at most `remembered_sources`, the record nearest to whole forgotten first.
    struct Knocks {
        double free = 0;
        Instant at{};
        Instant full_at{};
    };
    std::pmr::unordered_map<std::pmr::string, Knocks, KeyedStringHash, std::equal_to<>> knocks_;
    // The records by when each is whole again; the name is its record's key.
    std::pmr::set<std::pair<Instant, std::string_view>> knocks_by_full_{&pool_};
    // Until then, a source without a record starts with an empty burst: records were forgotten
    // for room, and a source whose record went must not find its burst whole again.
    Instant knocks_forgotten_until_{};
    TokenBucket all_;
};

}  // namespace zanur::admission
