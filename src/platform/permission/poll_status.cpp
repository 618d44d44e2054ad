#include "platform/permission/poll_status.hpp"

#include <mutex>

namespace zanur::permission {

namespace {

struct State {
    std::uint8_t kind = 0;  // 0 none, 1 pending, 2 other
    std::int64_t since_ms = 0;
    bool wait_first = false;
};

std::mutex state_lock;
State state;

}  // namespace

std::uint8_t poll_status(std::int64_t now_ms) {
    std::lock_guard guard(state_lock);
    switch (state.kind) {
        case 0: return 0;
        case 1:
            if (!state.wait_first) return 1;
            return now_ms - state.since_ms >= 2000 ? 1 : 0;
        default: return 2;
    }
}

void set_poll_status_none() {
    std::lock_guard guard(state_lock);
    state = State{};
}

void set_poll_status_pending(std::int64_t since_ms, bool wait_first) {
    std::lock_guard guard(state_lock);
    state = State{1, since_ms, wait_first};
}

void set_poll_status_other() {
    std::lock_guard guard(state_lock);
    state = State{2, 0, false};
}

}  // namespace zanur::permission
