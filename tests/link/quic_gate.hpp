// The QUIC endpoint's handshake admission as the endpoint drives it, for the churn simulation of
// tests/admission: clients that return our Retry token, their Initials waiting in the admission's
// line for a handshake place, a handshake that completes or ends.
#pragma once

#include <memory>

#include "admission/churn_simulation.hpp"
#include "link/quic_options.hpp"

namespace zanur::link::test {

std::unique_ptr<admission::test::Gate> quic_gate(const AcceptLimits& limits = {});

}  // namespace zanur::link::test
