#include "common/clock.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sys/random.h>

#include "common/saturating.hpp"

namespace zanur {

std::optional<std::uint32_t> RandomSource::below(std::uint32_t n) { return uniform_below(*this, n); }

std::optional<std::uint32_t> uniform_below(RandomSource& source, std::uint32_t n) {
    if (n == 0) return 0u;
    const std::uint32_t max = 0xFFFFFFFFu;
    const std::uint32_t limit = max - (max % n);
    for (;;) {
        std::uint8_t b[4];
        if (!source.fill(b)) return std::nullopt;
        const std::uint32_t d = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
                                std::uint32_t(b[3]) << 24;
        if (d < limit) return d % n;
    }
}

std::int64_t system_time_to_ms(std::int64_t whole_seconds, std::int64_t nanoseconds) {
    if (whole_seconds < 0 || (whole_seconds == 0 && nanoseconds < 0)) return 0;
    return duration_ms(whole_seconds, nanoseconds);
}

std::int64_t SystemClock::now_ms() const {
    using namespace std::chrono;
    const auto since = system_clock::now().time_since_epoch();
    const auto secs = duration_cast<seconds>(since);
    // Round the seconds down so that the nanosecond part is never negative.
    auto whole = secs.count();
    auto nanos = duration_cast<nanoseconds>(since - secs).count();
    if (nanos < 0) {
        whole -= 1;
        nanos += 1'000'000'000;
    }
    return system_time_to_ms(whole, nanos);
}

bool OsRandom::fill(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // The kernel generator cannot fail once seeded; a host without it cannot run safely.
            std::abort();
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::uint64_t unix_seconds_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

}  // namespace zanur
