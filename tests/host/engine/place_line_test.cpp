// The engine's side of the sessions' line: connections that find every place held wait, and each
// that gets its place starts its session and leaves the engine's table of waiting connections.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "host/engine/engine_state_fixture.hpp"
#include "host/net/admission.hpp"
#include "host/net/duplex_support.hpp"

namespace zanur::test {
namespace {

using namespace std::chrono_literals;

TEST(EnginePlaceLine, AConnectionThatGetsItsPlaceLeavesTheWaitingTableAndStartsItsSession) {
    auto config = EngineUnderTest::approval_config();
    config.admission_limit = 2;
    EngineUnderTest e(std::move(config));
    auto& state = e.state();
    const auto& counters = state.context->tables.admissions;
    // Both places held by connections within their grace.
    std::vector<host::net::AdmissionGuard> held;
    for (const char* label : {"10.0.0.1", "10.0.0.2"}) {
        auto a = host::net::admit_connection(counters, host::net::AdmissionTable::Sessions, label, 900 + held.size(),
                                             host::net::AdmissionClock::now());
        ASSERT_TRUE(a);
        held.push_back(std::move(a->guard));
    }
    std::vector<DuplexEnd> controllers;
    for (const char* label : {"10.0.0.3", "10.0.0.4"}) {
        auto [transport, end] = make_duplex(state.context->services.executor);
        host::net::IncomingConnection c;
        c.label = label;
        c.transport = std::move(transport);
        host::engine::accept_connection(state, std::move(c), e.now());
        controllers.push_back(std::move(end));
    }
    ASSERT_EQ(state.place_line.size(), 2u);
    ASSERT_EQ(state.waiting_for_place.size(), 2u);
    const std::size_t sessions = state.sessions.size();

    // A place frees: the first waiter takes it, starts its session, and is no longer waiting.
    held.front().release(true);
    host::engine::admit_waiting(state, e.now());
    EXPECT_EQ(state.place_line.size(), 1u);
    EXPECT_EQ(state.waiting_for_place.size(), 1u);
    EXPECT_EQ(state.sessions.size(), sessions + 1);
    held.back().release(true);
    host::engine::admit_waiting(state, e.now());
    EXPECT_EQ(state.waiting_for_place.size(), 0u);
    EXPECT_EQ(state.sessions.size(), sessions + 2);
}

}  // namespace
}  // namespace zanur::test
