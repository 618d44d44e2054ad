#include "rendezvous/connect/branches.hpp"

#include <list>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

namespace zanur::rendezvous::connect {

namespace asio = boost::asio;

// Touched only on the owner's executor: the branches end there and the owner joins there.
struct Branches::State {
    explicit State(asio::any_io_executor ex) : executor(std::move(ex)) {}

    struct Branch {
        asio::cancellation_signal stop;
        bool running = true;
    };
    asio::any_io_executor executor;
    std::list<Branch> branches;  // stable addresses: each signal stays where its branch's slot points
    std::size_t running = 0;
    WakeHandle owner;
};

Branches::Branches(const asio::any_io_executor& executor) : state_(std::make_shared<State>(executor)) {}

Branches::~Branches() {
    if (state_->running == 0) return;
    // A dropped owner: the branches still running are told to end, on their own executor.
    asio::post(state_->executor, [st = state_] {
        for (auto& b : st->branches)
            if (b.running) b.stop.emit(asio::cancellation_type::terminal);
    });
}

void Branches::spawn(asio::awaitable<void> branch) {
    State::Branch& b = state_->branches.emplace_back();
    ++state_->running;
    // The handler keeps the state, and so the signal its slot points at, until the branch ends.
    asio::co_spawn(state_->executor, std::move(branch),
                   asio::bind_cancellation_slot(b.stop.slot(), [st = state_, at = &b](std::exception_ptr) {
                       at->running = false;
                       --st->running;
                       st->owner.notify();
                   }));
}

std::size_t Branches::running() const { return state_->running; }

void Branches::cancel_running() {
    for (auto& b : state_->branches)
        if (b.running) b.stop.emit(asio::cancellation_type::terminal);
}

asio::awaitable<void> Branches::join(Waker& waker, const std::function<void()>& between) {
    state_->owner = waker.handle();
    // The join goes on through the owner's cancellation; the owner's next wait after it throws.
    const bool throwing = co_await asio::this_coro::throw_if_cancelled();
    co_await asio::this_coro::throw_if_cancelled(false);
    bool cancelled = false;
    for (;;) {
        if (between) between();
        if (state_->running == 0) break;
        if (!cancelled && (co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
            cancelled = true;
            cancel_running();
            continue;
        }
        co_await waker.wait();
    }
    co_await asio::this_coro::throw_if_cancelled(throwing);
}

}  // namespace zanur::rendezvous::connect
