// Places: the connections a listener keeps for strangers (peers that have not proven the
// password), and the one rule every table uses to decide who gets a place when they are all
// held. A connection that has proven nothing never keeps out one that may, but taking a place
// over is bounded too, so that a source cannot make the host start handshakes without end:
//   - a source at its share gives up its own oldest unproven place (and pays for it);
//   - otherwise one held past its grace (the time a slow but honest client needs to prove
//     itself), oldest first, whoever's it is (within their grace a source's own places are kept
//     as others' are: a browser's page of connections, or people behind one address);
//   - then one whose source is not proven to be who it says;
//   - then one of a source that holds more places than the newcomer's would once admitted.
//     Among equals the newcomer is refused, so that a place, once taken, is kept for its grace
//     whatever comes after it: within its grace a place goes only to its own source at its share,
//     to a newcomer whose source would then hold fewer places than the place's own, or because
//     its own source is unproven, never for what the newcomer or its source have done lately (an
//     attacker from ever-new addresses would always look quieter than a controller that had to
//     try twice).
// A place that takes over one of its own source's keeps the age of the one it replaces, and so
// does a newcomer that takes the table's last place or its source's last (or another's) when a
// place of its source went away (its peer left before doing anything) less than a grace before:
// a source cannot hold a place past its grace by renewing it, nor by closing it and coming back.
// A return to a table with room to spare renews nothing and costs nothing.
// Every table prices its places alike: in a table of handshakes every start is paid from the
// SourceBook, and a source's retry that renews its own place is paid by its start; in every table
// a place that ends without a proof costs its source one more token and counts as a failure,
// unless it ended for no fault of its own (it gave way to another source within its grace, or
// its owner says so). In a table that does not pay for starts a renewal of its own place costs
// as a failure, and a return after going away a token. A place that goes away before its grace
// is over costs nothing, so that addresses taking turns (one closing as the other connects) can
// hold a table that does not pay for starts with no token spent: it takes a connection at once
// for every place, from twice as many addresses, which is the bar strangers must pass anyway.
// A source's share and what it holds count only its places that have not proven the password: a
// session under way (a colleague's behind the same address, or the person's own earlier window)
// costs nobody behind that address a place, and the person's next connection is weighed as if it
// were not there. The table's size counts every place.
// Pure logic: time comes in as a parameter; the owner serialises every call.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory_resource>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "admission/params.hpp"
#include "admission/source_book.hpp"
#include "common/result.hpp"

namespace zanur::admission {

// How far a place's connection has got.
enum class Stage : std::uint8_t {
    Unproven = 0,  // nothing proven yet: the place may be taken over
    Proving = 1,   // a well-formed proof is being checked: kept until its verdict
    Proven = 2,    // the password is proven: kept, and its start was given back
};

// How a newcomer is weighed against the budget of all.
struct Weighing {
    // Weighed as having spent no more of its own budget than this: a connection that waited for
    // its turn is weighed as at its arrival.
    std::optional<int> as_spent;
    // The budget of all is kept for connections that waited longer: this one may not start now.
    bool behind_earlier = false;

    bool operator==(const Weighing&) const = default;
};

// How a place ends.
enum class Ending : std::uint8_t {
    failed,     // without a proof, by its own doing: its source pays a token and has failed lately
    blameless,  // its step in this table done, or for no fault of its own: nothing to pay
    went_away,  // its peer left before it did anything: nothing to pay, but for one grace the
                // next newcomer of its source that takes the table's last place (or its source's)
                // takes its start, as a renewal
};

// What a newcomer gets: a refusal, or a place, which may be another's that gives way.
struct Verdict {
    std::optional<Refusal> refused;
    std::optional<std::uint64_t> gives_way;

    bool admitted() const { return !refused; }
    bool operator==(const Verdict&) const = default;
};

class Places {
public:
    Places(PlaceRules rules, SourceBook& book) : rules_(rules), book_(&book) {}

    // What a newcomer from `source` would get now; changes nothing. `attributed`: the newcomer is
    // known to come from `source` (a TCP peer, a QUIC client that returned our Retry token);
    // one that is not takes only a free place, and its source neither pays nor is charged.
    Verdict judge(std::string_view source, Instant now, bool attributed = true, const Weighing& weighing = {}) const;
    // Takes a place as `judge` allowed it: the place that gives way ends (charged to its source
    // when it outlived its grace, or in a table that does not pay for starts when it is the
    // newcomer's own), the start is paid, and a return after going away is priced (see above).
    std::uint64_t enter(std::string_view source, Instant now, std::optional<std::uint64_t> gives_way,
                        bool attributed = true);
    // A newcomer judged `why` is turned away, closed or dropped where it cannot wait for its turn:
    // its source pays a token only when it was turned away moments before too (it knocks as fast
    // as it can), never for what it cannot help (its budget already spent) nor when it is not
    // known to be who it says. A person trying again, or a client's retransmission, pays nothing.
    void turned_away(std::string_view source, Refusal why, Instant now, bool attributed = true);
    // judge, then enter when admitted; a refusal changes nothing (the caller charges for it as
    // its way of waiting demands).
    struct Entry {
        std::uint64_t place = 0;
        std::optional<std::uint64_t> gave_way;
    };
    Result<Entry, Refusal> admit(std::string_view source, Instant now, bool attributed = true,
                                 const Weighing& weighing = {});

    // Records the place's progress (never backwards); a proven place makes its source's budget
    // whole again.
    // False when the place is gone.
    bool advance(std::uint64_t place, Stage stage, Instant now);
    // Ends a place. An unproven place that `failed` costs its source one more token and marks it
    // as having failed lately.
    void leave(std::uint64_t place, Instant now, Ending how = Ending::failed);

    bool holds(std::uint64_t place) const { return held_.contains(place); }
    std::size_t size() const { return held_.size(); }
    // The places of `source` that have not proven the password: what it has under way, and what
    // the rule of who gives way weighs it by.
    std::size_t unproven_held_by(std::string_view source) const;
    const PlaceRules& rules() const { return rules_; }

private:
    struct Held {
        std::string source;
        Instant since{};
        Stage stage = Stage::Unproven;
        bool attributed = true;
        bool paid = true;  // its source paid for its start, which a proof gives back
    };
    using Table = std::map<std::uint64_t, Held>;  // by number: oldest first
    // What one source holds.
    struct Holdings {
        std::size_t held = 0;
        std::size_t proven = 0;            // of them, those whose password is proven
        std::set<std::uint64_t> unproven;  // its places that may give way, oldest first
        // What the source holds as the rule weighs it: its places that have not proven the password.
        // A proven one is a session under way, a colleague's behind the same address as well as
        // the person's own earlier one: it costs nobody behind that address a place.
        std::size_t counted() const { return held - proven; }
    };
    using Sources = std::map<std::string, Holdings, std::less<>>;

    std::optional<std::uint64_t> gives_way_to(const Holdings* newcomer, Instant now, bool at_share) const;
    // The indexes of places that may give way follow a source's holdings: taken out before they
    // change, put back after.
    void unindex(Sources::const_iterator s);
    void index(Sources::const_iterator s);
    // A place of this table stops being one that may give way (its source, `holdings`, is taken
    // out of the indexes by the caller).
    void settle_unproven(Table::const_iterator it, Holdings& holdings);
    // The start of a place of `source` that went away less than a grace before, which the
    // newcomer takes; nothing when there is none.
    std::optional<Instant> take_went_away(std::string_view source, Instant now);
    void remember_went_away(const std::string& source, Instant start, Instant now);

    PlaceRules rules_;
    SourceBook* book_;
    Table held_;
    Sources sources_;
    // Places that may give way: by age (a renewed place keeps its age), those whose source is not
    // proven to be who it says, and the sources holding any, by how many places they hold that
    // have not proven the password.
    std::set<std::pair<Instant, std::uint64_t>> unproven_by_age_;
    std::set<std::uint64_t> unattributed_;
    std::map<std::size_t, std::set<std::string, std::less<>>, std::greater<>> by_holdings_;
    std::uint64_t next_ = 0;
    // Places that went away within the last grace: by source, the end of each one's grace and its
    // start, in order of their ends, at most `per_source` for a source and `remembered_sources` in
    // all; and the same in order for all sources. From a pool of their own, as the SourceBook's
    // records are: they outlive the connections whose end made them.
    struct WentAway {
        Instant until{};
        Instant start{};
    };
    // Forgets what went away a grace ago or more, and the oldest when all are remembered.
    void forget_went_away(Instant now);
    std::pmr::unsynchronized_pool_resource went_away_pool_;
    std::pmr::map<std::pmr::string, std::pmr::deque<WentAway>, std::less<>> went_away_{&went_away_pool_};
    std::pmr::deque<std::pair<Instant, std::pmr::string>> went_away_order_{&went_away_pool_};
};

}  // namespace zanur::admission
