// When the memory that a churn of strangers freed goes back to the system. Under an attack their
// connections come and go through the admission's tables by the hundred; the allocator keeps what
// they freed for reuse, counted against the host for as long as it runs. Once they stop coming
// for a while, it is given back, once for each churn.
#pragma once

#include <chrono>
#include <cstddef>

#include "admission/token_bucket.hpp"

namespace zanur::host::net {

// Places that ended since memory was last given back, after which a quiet spell gives back what
// their connections freed. Fewer is not worth the allocator's walk over its heaps.
inline constexpr std::size_t release_after_strangers = 64;
// How long no place ended: longer than a line check or a place's grace, so that an attack still
// going on is not mistaken for its end.
inline constexpr std::chrono::seconds release_quiet{2};

class StrangerChurn {
public:
    // A connection's place in one of the tables ended.
    void left(admission::Instant now);
    // True when the memory their connections freed should go back now: enough places ended
    // since it last did, the last of them at least `release_quiet` ago, and no connection waits
    // in the sessions' line (`line_empty`). True once for each churn: the count starts again.
    bool over(bool line_empty, admission::Instant now);

private:
    std::size_t left_ = 0;
    admission::Instant last_{};
};

}  // namespace zanur::host::net
