#include "host/session/waits.hpp"

#include "common/fast_random.hpp"
#include "common/select.hpp"

namespace zanur::host::session {

template <class Answer>
boost::asio::awaitable<WaitOutcome<Answer>> await_answer(WaitRecord<Answer>& record, SessionIo& io, BranchDone& done) {
    using Outcome = WaitOutcome<Answer>;
    using Step = typename Select<Outcome>::Step;
    record.answer.set_waker(io.waker.handle());
    // Each branch reports once: it marks itself done when it ends the wait.
    auto report = [&done](BranchDone bit, Outcome out) {
        done = static_cast<BranchDone>(done | bit);
        return Step::ended(std::move(out));
    };
    auto open = [&done](BranchDone bit) { return [&done, bit] { return (done & bit) == 0; }; };
    Select<Outcome> select;
    select
        .source([&](Deadline) {
            auto a = record.answer.try_recv();
            if (!a && a.error() != RecvError::closed) return Step::idle();
            Outcome out;
            out.kind = WaitEnd::answer;
            if (a) out.answer = *a;
            return report(1, std::move(out));
        })
        .when(open(1))
        .source([&](Deadline now) { return now < record.deadline ? Step::idle() : report(2, Outcome{WaitEnd::deadline, {}, {}, {}}); },
                [&](Deadline) { return std::optional<Deadline>(record.deadline); })
        .when(open(2))
        .source([&](Deadline) {
            auto item = io.pump.try_take();
            if (!item) return Step::idle();
            Outcome out;
            out.kind = WaitEnd::frame;
            out.item = std::move(item);
            return report(4, std::move(out));
        })
        .when(open(4))
        .source([&](Deadline) {
            auto c = io.commands.try_recv();
            if (!c && c.error() != RecvError::closed) return Step::idle();
            Outcome out;
            out.kind = WaitEnd::order;
            if (c) out.order = std::move(c).value();
            return report(8, std::move(out));
        })
        .when(open(8));
    for (;;) {
        if (done == 0x0F) co_return Outcome{};
        const auto now = io.time->turn(io.waker.handle());
        auto turn = select.poll_fair(now, thread_fast_random());
        if (turn.end) co_return std::move(*turn.end);
        co_await io.waker.wait_until(io.time->sleep_until(select.wait_deadline(now)));
    }
}

template <class Answer>
boost::asio::awaitable<WaitOutcome<Answer>> wait_for_answer(WaitRecord<Answer>& record, SessionIo& io, LetsBy lets_by) {
    for (;;) {
        BranchDone done = 0;
        auto w = co_await await_answer(record, io, done);
        if (w.kind == WaitEnd::order && w.order && lets_by(*w.order)) continue;
        co_return w;
    }
}

template boost::asio::awaitable<WaitOutcome<core::ConsentAnswer>> wait_for_answer(WaitRecord<core::ConsentAnswer>&,
                                                                                     SessionIo&, LetsBy);
template boost::asio::awaitable<WaitOutcome<core::AttachAnswer>> wait_for_answer(WaitRecord<core::AttachAnswer>&,
                                                                                    SessionIo&, LetsBy);
template boost::asio::awaitable<WaitOutcome<core::ConsentAnswer>> await_answer(WaitRecord<core::ConsentAnswer>&,
                                                                                  SessionIo&, BranchDone&);
template boost::asio::awaitable<WaitOutcome<std::uint8_t>> await_answer(WaitRecord<std::uint8_t>&, SessionIo&, BranchDone&);

}  // namespace zanur::host::session
