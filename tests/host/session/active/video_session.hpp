// A video session for the send path's tests: an active session (connection 9) of a host whose
// hub encodes "h264-420" with encoders that log their calls.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "host/session/active/active_support.hpp"
#include "host/session/active/video_path.hpp"
#include "host/video/video_fakes.hpp"

namespace zanur::test {

struct VideoSession {
    using Clock = std::chrono::steady_clock;

    std::shared_ptr<host::video::testing::FakeFactory> factory = std::make_shared<host::video::testing::FakeFactory>();
    ActiveFixture f;

    // The session runs on `time` (the system's steady clock, or a test's manual one).
    explicit VideoSession(std::shared_ptr<const SteadyTime> time = system_steady_time());
    // A control message from the controller.
    void control(std::string_view json, Clock::time_point at = Clock::now());
    host::session::active::VideoPath& video() { return f.s->video; }
    // Takes the pipeline's outputs (handled as at `at`) until `done` holds; false after 20 s.
    bool outputs_until(const std::function<bool()>& done, Clock::time_point at);
};

}  // namespace zanur::test
