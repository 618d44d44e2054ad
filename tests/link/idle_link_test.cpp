// A link whose peer stays silent costs its runtime nothing: the link's tasks wait for what they
// serve (the send window's fitting for acknowledgements of stream data, the send tasks for
// messages, the close watcher for the end) instead of looking at the connection on a timer, so
// that many waiting connections wake no thread. The host side's tasks run on an I/O context of the
// test's own, which says how many handlers it ran.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "link/link_support.hpp"

namespace zanur::link::test {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

TEST(IdleLink, WakesNothingUntilSomethingHappens) {
    LoopbackPair pair;
    asio::io_context tasks;
    // As the host's direct endpoint makes its connections: with a send window to fit.
    auto conn = LinkConnection::from_quic(tasks.get_executor(), open_link(pair.server_conn), std::nullopt, 1'048'576);
    auto sink = std::make_shared<RecordingSink>();
    ASSERT_TRUE(conn->notify(sink));
    // The tasks start, and the window is fitted to the first congestion window; then all is quiet
    // (a task woken on a timer never is).
    const auto settle_by = std::chrono::steady_clock::now() + 5s;
    while (tasks.run_for(100ms) > 0 && std::chrono::steady_clock::now() < settle_by) {
    }
    EXPECT_EQ(tasks.run_for(500ms), 0u) << "the link's tasks woke while nothing happened";

    // The peer's close reaches the sink when it comes, though nothing looked for it meanwhile.
    close_connection(*pair.client_conn, 7, {});
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until && !sink->has({event_kind::closed, 0, 7, 1})) tasks.run_for(10ms);
    EXPECT_TRUE(sink->has({event_kind::closed, 0, 7, 1}));
}

}  // namespace
}  // namespace zanur::link::test
