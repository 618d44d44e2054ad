// KeptTurns: the turns in the waiting line of connections whose clients left while they waited,
// each kept for its source's next connection for `lasts` from the turn's first arrival.
// A kept turn holds no room in the line; the turns are bounded (`bound` in all). When all are
// kept, the one forgotten to make room is the turn whose connections waited least in the line: a
// flood of connections that join and leave waits one serve each, so it can push out only its own
// turns, never that of a person whose connection waited longer than the line's capacity times
// its longest wait, shared among `bound` turns (512 × 9 s / 4,096, about 1.1 s, with the host's
// tunables) before they gave up: to push that one out, `bound` connections must each have
// waited as long within the turn's life, which the line's capacity and wait do not allow. A turn too old to be taken back is not kept, and
// makes no room.
// Pure logic: time comes in as a parameter; the owner serialises every call.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <memory_resource>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "admission/token_bucket.hpp"

namespace zanur::admission {

class KeptTurns {
public:
    // A turn: when it came first, and what its source had spent then.
    struct Turn {
        Instant first{};
        int spent = 0;
        // The longest that one of the turn's connections waited in the line.
        std::chrono::nanoseconds waited{0};

        bool operator==(const Turn&) const = default;
    };

    KeptTurns(std::chrono::nanoseconds lasts, std::size_t bound) : lasts_(lasts), bound_(bound) {}
    KeptTurns(KeptTurns&&) = default;
    KeptTurns& operator=(KeptTurns&&) = delete;

    // Keeps `turn` for `source`.
    void keep(std::string_view source, const Turn& turn, Instant now);
    // The source's oldest kept turn, taken back; nothing when it has none.
    std::optional<Turn> take(std::string_view source, Instant now);
    bool kept_for(std::string_view source) const { return by_source_.contains(source); }
    std::size_t size() const { return turns_.size(); }
    void clear();

private:
    struct Kept {
        Turn turn;
        std::string_view source;  // its key in `by_source_`
    };
    // Forgets the turns whose time is over.
    void forget_old(Instant now);
    void forget(std::uint64_t number);

    std::chrono::nanoseconds lasts_;
    std::size_t bound_;
    // From a pool of their own, as the SourceBook's records: they outlive the connections whose end
    // made them. Held by pointer so that the turns move with their owner.
    std::unique_ptr<std::pmr::unsynchronized_pool_resource> pool_ =
        std::make_unique<std::pmr::unsynchronized_pool_resource>();
    // Each turn by number; each source's by first arrival; all by first arrival (to forget those
    // whose time is over) and by the wait of their connections (to make room).
    std::pmr::map<std::uint64_t, Kept> turns_{pool_.get()};
    std::pmr::map<std::pmr::string, std::pmr::set<std::pair<Instant, std::uint64_t>>, std::less<>> by_source_{pool_.get()};
    std::pmr::set<std::pair<Instant, std::uint64_t>> by_first_{pool_.get()};
    std::pmr::set<std::pair<std::chrono::nanoseconds, std::uint64_t>> by_wait_{pool_.get()};
    std::uint64_t next_ = 0;
};

}  // namespace zanur::admission
