// Branches: tasks that one coroutine starts beside itself on its own executor and joins, such
// as the five branches of a request's race. A branch never outlives the join that waits for
// it: when the owner is cancelled during the join, the branches get a terminal cancellation and
// are still waited for, so what they borrow from the owner (the request's context) stays valid
// until the last has ended. An owner dropped without a join (the runtime shutting down) cancels
// the branches still running.
#pragma once

#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/waker.hpp"

namespace zanur::rendezvous::connect {

class Branches {
public:
    // The branches run on `executor`, which must be the owner's own (its strand).
    explicit Branches(const boost::asio::any_io_executor& executor);
    ~Branches();
    Branches(const Branches&) = delete;
    Branches& operator=(const Branches&) = delete;

    void spawn(boost::asio::awaitable<void> branch);
    std::size_t running() const;

    // Waits until every branch has ended, running `between` (when given) first and after every
    // wake-up; `waker` wakes the join, and whoever else `between` polls notifies it too. A
    // cancellation of the owner is passed on to the branches, which are still awaited.
    boost::asio::awaitable<void> join(Waker& waker, const std::function<void()>& between = {});

private:
    struct State;
    void cancel_running();
    std::shared_ptr<State> state_;
};

}  // namespace zanur::rendezvous::connect
