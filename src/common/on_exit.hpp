// OnExit: runs a function when its scope ends, however it ends: a return, an exception, or a
// coroutine frame destroyed while it waits. For the one thing that must always be undone, such
// as closing what a helper task still waits on.
//
//   auto stop = std::make_shared<Stop>();
//   co_spawn(ex, sender(stop), detached);
//   zanur::OnExit stop_sender([&] { stop->stopped = true; });
//   co_await accept(...);  // however this ends, the sender stops
#pragma once

#include <utility>

namespace zanur {

template <class F>
class OnExit {
public:
    explicit OnExit(F f) : f_(std::move(f)) {}
    ~OnExit() { f_(); }
    OnExit(const OnExit&) = delete;
    OnExit& operator=(const OnExit&) = delete;

private:
    F f_;
};

}  // namespace zanur
