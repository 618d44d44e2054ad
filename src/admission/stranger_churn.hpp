// When the memory that a churn of strangers freed goes back to the system. Under an attack their
// connections come and go by the hundred (through the engine's admission tables, or the QUIC
// endpoint's connection table); the allocator keeps what they freed for reuse, counted against
// the host for as long as it runs. Once they stop ending for a while, it is given back, once for
// each churn: never while the churn goes on, when it would return little and cost much.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

#include "admission/token_bucket.hpp"

namespace zanur::admission {

// Places (or connections) that ended since memory was last given back, after which a quiet spell
// gives back what their connections freed. Fewer is not worth the allocator's walk over its heaps.
inline constexpr std::size_t release_after_strangers = 64;
// How long nothing ended: longer than a line check or a place's grace, so that an attack still
// going on is not mistaken for its end.
inline constexpr std::chrono::seconds release_quiet{2};

class StrangerChurn {
public:
    // A connection's place in one of the tables ended (or the connection itself).
    void left(Instant now);
    // True when the memory their connections freed should go back now: enough places ended
    // since it last did, the last of them at least `release_quiet` ago, and nothing waits in the
    // owner's line (`line_empty`). True once for each churn: the count starts again.
    bool over(bool line_empty, Instant now);
    // When over() may become true with time alone: the end of the quiet spell once enough ended;
    // none before. For an owner that sleeps until it is woken.
    std::optional<Instant> due() const;

private:
    std::size_t left_ = 0;
    Instant last_{};
};

}  // namespace zanur::admission
