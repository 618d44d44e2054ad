// A fast per-thread random source for choices that need no secrecy, such as the random
// start of a select loop. Seeded from the operating system; never use it for keys or codes.
#pragma once

#include "common/clock.hpp"

namespace zanur {

// The calling thread's generator (xoshiro256**).
RandomSource& thread_fast_random();

}  // namespace zanur
