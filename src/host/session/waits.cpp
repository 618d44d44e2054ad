#include "host/session/waits.hpp"

#include "common/fast_random.hpp"

namespace zanur::host::session {

template <class Answer>
boost::asio::awaitable<WaitOutcome<Answer>> await_answer(WaitRecord<Answer>& record, SessionIo& io, BranchDone& done) {
    using Outcome = WaitOutcome<Answer>;
    record.answer.set_waker(io.waker.handle());
    for (;;) {
        if (done == 0x0F) co_return Outcome{};
        const auto now = io.time->turn(io.waker.handle());
        const auto start = thread_fast_random().below(4).value_or(0);
        for (std::uint32_t k = 0; k < 4; ++k) {
            const std::uint32_t branch = (start + k) % 4;
            const auto bit = static_cast<BranchDone>(1u << branch);
            if (done & bit) continue;
            Outcome out;
            switch (branch) {
                case 0: {
                    auto a = record.answer.try_recv();
                    if (!a && a.error() != RecvError::closed) continue;
                    out.kind = WaitEnd::answer;
                    if (a) out.answer = *a;
                    break;
                }
                case 1:
                    if (now < record.deadline) continue;
                    out.kind = WaitEnd::deadline;
                    break;
                case 2: {
                    auto item = io.pump.try_take();
                    if (!item) continue;
                    out.kind = WaitEnd::frame;
                    out.item = std::move(item);
                    break;
                }
                default: {
                    auto c = io.commands.try_recv();
                    if (!c && c.error() != RecvError::closed) continue;
                    out.kind = WaitEnd::order;
                    if (c) out.order = std::move(c).value();
                    break;
                }
            }
            done = static_cast<BranchDone>(done | bit);
            co_return out;
        }
        co_await io.waker.wait_until(io.time->sleep_until((done & 2) ? Deadline::max() : record.deadline));
    }
}

template boost::asio::awaitable<WaitOutcome<core::ConsentAnswer>> await_answer(WaitRecord<core::ConsentAnswer>&,
                                                                                  SessionIo&, BranchDone&);
template boost::asio::awaitable<WaitOutcome<std::uint8_t>> await_answer(WaitRecord<std::uint8_t>&, SessionIo&, BranchDone&);

}  // namespace zanur::host::session
