#include "host/session/session_io.hpp"

#include <vector>

#include "common/fast_random.hpp"
#include "common/select.hpp"
#include "vexo/channel/wire.hpp"

namespace zanur::host::session {

SessionIo::SessionIo(const boost::asio::any_io_executor& executor, std::shared_ptr<net::ByteTransport> t,
                     core::SessionReceiver& cmds, std::shared_ptr<const SteadyTime> steady)
    : transport(t),
      pump(executor, std::move(t), vexo::channel::max_payload_before_auth),
      commands(cmds),
      waker(executor),
      time(std::move(steady)) {
    pump.set_waker(waker.handle());
    commands.set_waker(waker.handle());
}

boost::asio::awaitable<FrameOrOrder> next_frame_or_order(SessionIo& io, Deadline deadline) {
    using Step = Select<FrameOrOrder>::Step;
    Select<FrameOrOrder> select;
    select
        .source([&](Deadline) {
            auto item = io.pump.try_take();
            if (!item) return Step::idle();
            FrameOrOrder out;
            out.kind = FrameOrOrder::Kind::frame;
            out.item = std::move(item);
            return Step::ended(std::move(out));
        })
        .source([&](Deadline) {
            auto c = io.commands.try_recv();
            if (!c && c.error() != RecvError::closed) return Step::idle();
            FrameOrOrder out;
            out.kind = FrameOrOrder::Kind::order;
            if (c) out.order = std::move(c).value();
            return Step::ended(std::move(out));
        });
    for (;;) {
        const auto now = io.time->turn(io.waker.handle());
        auto turn = select.poll_fair(now, thread_fast_random());
        if (turn.end) co_return std::move(*turn.end);
        // What has arrived goes first; the deadline counts only when nothing has.
        if (now >= deadline) co_return FrameOrOrder{};
        co_await io.waker.wait_until(io.time->sleep_until(deadline));
    }
}

boost::asio::awaitable<bool> sleep_until(SessionIo& io, Deadline until, Deadline deadline) {
    const Deadline end = std::min(until, deadline);
    while (io.time->turn(io.waker.handle()) < end) co_await io.waker.wait_until(io.time->sleep_until(end));
    // The waker may have been notified meanwhile (a frame arrived); the sources keep their
    // items, and the next wait sees them again.
    io.waker.notify();
    co_return until > deadline;
}

boost::asio::awaitable<bool> write_all(net::ByteTransport& out, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        auto n = co_await out.write_some(bytes);
        if (!n || *n == 0) co_return false;
        bytes = bytes.subspan(*n);
    }
    co_return true;
}

boost::asio::awaitable<bool> write_frame(net::ByteTransport& out, std::uint8_t type,
                                         std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> frame;
    if (!vexo::channel::encode_frame(type, payload, frame)) co_return false;
    co_return co_await write_all(out, frame);
}

boost::asio::awaitable<void> send_refusal(net::ByteTransport& out, std::uint8_t code) {
    const std::uint8_t payload[1] = {code};
    if (co_await write_frame(out, static_cast<std::uint8_t>(vexo::channel::FrameType::Refusal), payload))
        (void)co_await out.flush();
}

boost::asio::awaitable<bool> send_sealed(net::ByteTransport& out, vexo::channel::ChannelKeys& keys, std::uint8_t code,
                                         std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> plain;
    vexo::channel::push_message(code, payload, plain);
    std::vector<std::uint8_t> frame;
    const bool sealed = static_cast<bool>(vexo::channel::seal_record(keys, plain, frame));
    vexo::channel::wipe(plain);
    if (!sealed) co_return false;
    co_return co_await write_all(out, frame);
}

}  // namespace zanur::host::session
