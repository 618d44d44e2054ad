// One private PulseAudio main loop and context, driven by the thread that owns it (no hidden
// threads): connects to the default server without spawning one, and runs the loop until a
// condition holds or a deadline passes.
#pragma once

#include "common/result.hpp"
#include "platform/audio/error.hpp"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace zanur::pulse {

class Connection {
public:
    // Connects and reads the default sink's name. The failure's step is `step`.
    static Result<std::unique_ptr<Connection>, audio::AudioFailure> open(const std::string& step);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    pa_context* context() const { return context_; }
    const std::string& default_sink() const { return default_sink_; }
    bool healthy() const;

    // Dispatches what is pending without waiting.
    void pump();
    // Runs the loop until `done` holds (true) or `limit` passes (false).
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit);
    // Waits for events up to `limit`, then dispatches them.
    void wait(std::chrono::milliseconds limit);

    // Waits for an operation to finish; false when it failed to or timed out.
    bool finish(pa_operation* op, std::chrono::milliseconds limit = std::chrono::seconds(5));

    // The context's last error as "message (0x0000000A)".
    std::string error_text() const;

private:
    Connection() = default;

    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    std::string default_sink_;
};

// The error text of a code with PulseAudio's message for it.
std::string code_text(int code);

// How long opening a device may wait for the server.
inline constexpr std::chrono::seconds OPEN_LIMIT{5};

}  // namespace zanur::pulse
