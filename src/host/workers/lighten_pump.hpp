// The lighten pump ("zanur-lighten"): applies the newest lighten request of a burst, only when
// it changes something, and turns everything off when it ends.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "common/blocking_channel.hpp"
#include "common/result.hpp"
#include "platform/display/lighten.hpp"
#include "vexo/messages/control.hpp"

namespace zanur::host::workers {

// The three switches to apply, or the request that ends the pump.
struct LightenRequest {
    bool stop = false;
    vexo::messages::LightenRequest switches{};
};
inline constexpr LightenRequest lighten_stop_request{.stop = true};

LightenRequest lighten_request_of(const vexo::messages::LightenRequest& switches);
LightenRequest lighten_request_of(bool wallpaper, bool animations, bool gray_text);

// The apply callback takes the switches at bits 0, 8 and 16; a failure carries a text.
using LightenApplyFn = std::function<Result<void, std::string>(std::uint32_t)>;

// The body of the pump: until a stop request or a closed channel.
void run_lighten_pump(blocking_channel<LightenRequest>::Receiver requests, LightenApplyFn apply);

struct LightenPump {
    blocking_channel<LightenRequest>::Sender requests;
    std::optional<std::jthread> thread;  // absent when the system refused the thread
};

// Starts "zanur-lighten" over the platform's Lightener.
LightenPump spawn_lighten_pump(std::unique_ptr<zanur::display::Lightener> lightener);

// Sends the stop request and joins the thread.
void stop_lighten_pump(LightenPump& pump);

}  // namespace zanur::host::workers
