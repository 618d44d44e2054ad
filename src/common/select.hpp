// Select<End>: the shape every select loop shares, written once. A loop lists its sources as a
// table, in poll order; each turn polls them (from the first, or from a start the loop draws)
// and handles the first that has something; when none has, the loop sleeps on its Waker until
// the table's earliest deadline. A channel that closed is left out of the polls from then on;
// a handler may end the loop with a value of type End. A loop where no source may hold back
// the others polls with `poll_fair`, which draws the start of every turn.
//
//   struct Stop {};
//   zanur::Select<Stop> select;
//   select.channel(inbox, [&](Connection c) { accept(std::move(c)); })   // closed: left out
//       .channel(commands, [&](Command c) { return run(std::move(c)); },  // std::optional<Stop>
//                [] { return Stop{}; })                                   // closed: the loop ends
//       .every(tick, [&](Select<Stop>::Instant) { on_tick(); });
//   for (;;) {
//       const auto turn = select.poll(Waker::clock::now());
//       if (turn.end) co_return;
//       if (!turn.handled) co_await waker.wait_until(select.wait_deadline(Waker::clock::now()));
//   }
//
// A handler returns void (the turn is taken) or std::optional<End> (a value ends the loop). A
// source added with `when` sits out the turns where its condition is false, deadline included.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/channel_error.hpp"
#include "common/clock.hpp"
#include "common/interval.hpp"

namespace zanur {

template <class End>
class Select {
public:
    using Instant = std::chrono::steady_clock::time_point;

    // What one source did when polled.
    struct Step {
        enum class Kind { idle, handled, dropped, ended } kind = Kind::idle;
        std::optional<End> end;

        static Step idle() { return Step{}; }
        static Step handled() { return Step{Kind::handled, std::nullopt}; }
        // The source is done for good: the turn is taken and the source is not polled again.
        static Step dropped() { return Step{Kind::dropped, std::nullopt}; }
        static Step ended(End e) { return Step{Kind::ended, std::move(e)}; }
    };

    // The outcome of one turn: whether a source had something, and the loop's end, if any.
    struct Turn {
        bool handled = false;
        std::optional<End> end;
    };

    using Poll = std::function<Step(Instant now)>;
    using Deadline = std::function<std::optional<Instant>(Instant now)>;
    using Condition = std::function<bool()>;

    // A source of its own: `poll` says what it did; `deadline` (optional) is when it wants to
    // be polled again without a notification.
    Select& source(Poll poll, Deadline deadline = {}) {
        entries_.push_back(Entry{std::move(poll), std::move(deadline), {}, false});
        return *this;
    }

    // The last source added sits out every turn where `condition` is false.
    Select& when(Condition condition) {
        entries_.back().condition = std::move(condition);
        return *this;
    }

    // A channel the loop keeps (mpsc, oneshot, broadcast): each item goes to `handle`; a
    // lagged broadcast receiver takes the turn and resumes at the oldest item kept; when the
    // channel closes the source is left out from then on.
    template <class Receiver, class Handle>
    Select& channel(Receiver& rx, Handle handle) {
        return source([&rx, handle = std::move(handle)](Instant) mutable -> Step {
            auto r = rx.try_recv();
            if (r) return run(handle, std::move(r).value());
            if (r.error() == RecvError::closed) return Step::dropped();
            return r.error() == RecvError::lagged ? Step::handled() : Step::idle();
        });
    }

    // As above, but a closed channel runs `on_closed`, which may end the loop; if it does not,
    // the channel is left out from then on all the same.
    template <class Receiver, class Handle, class OnClosed>
    Select& channel(Receiver& rx, Handle handle, OnClosed on_closed) {
        return source([&rx, handle = std::move(handle), on_closed = std::move(on_closed)](Instant) mutable -> Step {
            auto r = rx.try_recv();
            if (r) return run(handle, std::move(r).value());
            if (r.error() == RecvError::closed) {
                Step step = run(on_closed);
                return step.kind == Step::Kind::handled ? Step::dropped() : step;
            }
            return r.error() == RecvError::lagged ? Step::handled() : Step::idle();
        });
    }

    // A channel the loop may open later or replace: idle while `rx` is empty; a closed channel
    // is reset (which takes the turn), so a new one put in its place is polled again.
    template <class Receiver, class Handle>
    Select& channel(std::optional<Receiver>& rx, Handle handle) {
        return source([&rx, handle = std::move(handle)](Instant) mutable -> Step {
            if (!rx) return Step::idle();
            auto r = rx->try_recv();
            if (r) return run(handle, std::move(r).value());
            if (r.error() == RecvError::closed) {
                rx.reset();
                return Step::handled();
            }
            return r.error() == RecvError::lagged ? Step::handled() : Step::idle();
        });
    }

    // A latest-value channel (watch): `handle` runs once per change; when the sender is gone
    // the source is left out from then on (the receiver keeps the last value for its readers).
    template <class Receiver, class Handle>
    Select& latest(Receiver& rx, Handle handle) {
        return source([&rx, handle = std::move(handle)](Instant) mutable -> Step {
            auto r = rx.try_changed();
            if (r) return run(handle);
            return r.error() == RecvError::closed ? Step::dropped() : Step::idle();
        });
    }

    // Something the loop takes when present: `take()` returns an optional item for `handle`.
    template <class Take, class Handle>
    Select& item(Take take, Handle handle) {
        return source([take = std::move(take), handle = std::move(handle)](Instant) mutable -> Step {
            auto i = take();
            if (!i) return Step::idle();
            return run(handle, std::move(*i));
        });
    }

    // A deadline: `handle(now)` runs once `deadline(now)` has passed; none never passes.
    template <class DeadlineOf, class Handle>
    Select& timer(DeadlineOf deadline, Handle handle) {
        Deadline d = [deadline](Instant now) -> std::optional<Instant> { return deadline(now); };
        return source(
            [d, handle = std::move(handle)](Instant now) mutable -> Step {
                const auto at = d(now);
                if (!at || now < *at) return Step::idle();
                return run(handle, now);
            },
            d);
    }

    // A periodic deadline: one expiry per turn, missed ones come back to back.
    template <class Handle>
    Select& every(Interval& interval, Handle handle) {
        return source(
            [&interval, handle = std::move(handle)](Instant now) mutable -> Step {
                if (!interval.take(now)) return Step::idle();
                return run(handle, now);
            },
            [&interval](Instant) -> std::optional<Instant> { return interval.deadline(); });
    }

    // One turn at `now`: polls the sources still in the table from `first` on (wrapping around)
    // and stops at the first that is not idle.
    Turn poll(Instant now, std::size_t first = 0) {
        const std::size_t n = entries_.size();
        for (std::size_t k = 0; k < n; ++k) {
            Entry& e = entries_[(first + k) % n];
            if (e.dropped || (e.condition && !e.condition())) continue;
            Step step = e.poll(now);
            switch (step.kind) {
                case Step::Kind::idle: continue;
                case Step::Kind::handled: return Turn{true, std::nullopt};
                case Step::Kind::dropped: e.dropped = true; return Turn{true, std::nullopt};
                case Step::Kind::ended: return Turn{true, std::move(step.end)};
            }
        }
        return Turn{};
    }

    // One turn at `now` from a start drawn from `random`, so that no source has priority over
    // another; a failed draw starts at the first.
    Turn poll_fair(Instant now, RandomSource& random) {
        return poll(now, random.below(static_cast<std::uint32_t>(entries_.size())).value_or(0));
    }

    // The earliest deadline of the sources taking part at `now`, or none.
    std::optional<Instant> next_deadline(Instant now) const {
        std::optional<Instant> best;
        for (const Entry& e : entries_) {
            if (e.dropped || !e.deadline || (e.condition && !e.condition())) continue;
            const auto at = e.deadline(now);
            if (at && (!best || *at < *best)) best = at;
        }
        return best;
    }

    // What to give Waker::wait_until: the earliest deadline, or "never" without one.
    Instant wait_deadline(Instant now) const { return next_deadline(now).value_or(Instant::max()); }

    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        Poll poll;
        Deadline deadline;
        Condition condition;
        bool dropped = false;
    };

    // Runs a handler and turns what it returned into a step.
    template <class Handle, class... Args>
    static Step run(Handle& handle, Args&&... args) {
        using Returned = std::invoke_result_t<Handle&, Args&&...>;
        if constexpr (std::is_void_v<Returned>) {
            handle(std::forward<Args>(args)...);
            return Step::handled();
        } else if constexpr (std::is_same_v<Returned, Step>) {
            return handle(std::forward<Args>(args)...);
        } else {
            std::optional<End> end = handle(std::forward<Args>(args)...);
            return end ? Step::ended(std::move(*end)) : Step::handled();
        }
    }

    std::vector<Entry> entries_;
};

}  // namespace zanur
