// Thread names: Linux keeps at most 15 bytes of a thread's name, so longer names are cut
// (on a character boundary) for the kernel; logs keep the full name.
//
//   std::jthread t = zanur::start_named_thread("zanur-capture", [](std::stop_token st) { ... });
//   zanur::name_this_thread("zanur-host");
#pragma once

#include <concepts>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace zanur {

// The longest thread name the kernel keeps, in bytes.
inline constexpr std::size_t kernel_thread_name_max = 15;

// `name` cut to what the kernel keeps: at most 15 bytes, never inside a UTF-8 sequence.
std::string kernel_thread_name(std::string_view name);

// Names the calling thread (cut as above).
void name_this_thread(std::string_view name);

// The calling thread's name as the kernel reports it.
std::string this_thread_name();

// Names another thread (cut as above).
void name_thread(std::jthread& thread, std::string_view name);

// Starts a thread running `f` (which may take the jthread's stop token) under `name`. The
// name is set by the thread itself before `f` runs and by the starter before returning, so
// it is in place both for `f` and for whoever inspects the thread right after the start.
template <class F>
std::jthread start_named_thread(std::string name, F f) {
    std::jthread t([name, f = std::move(f)](std::stop_token stop) mutable {
        name_this_thread(name);
        if constexpr (std::invocable<F&, std::stop_token>)
            std::invoke(f, std::move(stop));
        else
            std::invoke(f);
    });
    name_thread(t, name);
    return t;
}

}  // namespace zanur
