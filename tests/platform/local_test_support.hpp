// Helpers of the tests of the host's local objects (overlay, shield, blocker): waiting for a
// condition that another thread brings about, bounded in time.
#pragma once

#include "fixtures/eventually.hpp"

namespace zanur::testing {

using test::eventually;

}  // namespace zanur::testing
