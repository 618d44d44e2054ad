// next_end: the loop of a Select that does nothing else between its turns. Each turn polls the
// sources at the time's present, from the first or from a random one; a turn that found
// nothing sleeps on the Waker until the earliest deadline. It returns the value of the turn
// that ends it. A loop whose handlers must await something returns that as the value, awaits
// it, and calls next_end again: the table keeps its state between calls.
//
//   zanur::Select<Due> sources;  // its handlers return what is left to await
//   for (;;) {
//       const Due due = co_await zanur::next_end(sources, *time, waker, zanur::SelectStart::random);
//       if (co_await carry_out(due)) co_return;
//   }
#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>

#include "common/fast_random.hpp"
#include "common/select.hpp"
#include "common/steady_time.hpp"
#include "common/waker.hpp"

namespace zanur {

enum class SelectStart { first, random };

template <class End>
boost::asio::awaitable<End> next_end(Select<End>& sources, const SteadyTime& time, Waker& waker, SelectStart start) {
    for (;;) {
        const auto now = time.turn(waker.handle());
        auto turn = start == SelectStart::random ? sources.poll_fair(now, thread_fast_random()) : sources.poll(now, 0);
        if (turn.end) co_return std::move(*turn.end);
        if (!turn.handled) co_await waker.wait_until(time.sleep_until(sources.wait_deadline(now)));
    }
}

}  // namespace zanur
