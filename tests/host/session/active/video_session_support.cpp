#include "host/session/active/video_session.hpp"

#include <thread>

#include "host/session/active/dispatch.hpp"
#include "host/video/hub.hpp"

namespace zanur::test {

VideoSession::VideoSession(std::shared_ptr<const SteadyTime> time) : f({}, std::move(time)) {
    f.kit.context->services.video_hub = host::video::start_pipeline(factory, std::vector<std::uint8_t>{0},
                                                           std::make_shared<host::video::CodecPolicy>(), Clock::now());
    f.kit.context->settings.video_codecs = std::vector<std::string>{"h264-420"};
    f.s->video.host_codecs = {"h264-420"};
}

void VideoSession::control(std::string_view json, Clock::time_point at) {
    host::session::active::dispatch_message(*f.s, message_of(20, json), at);
}

bool VideoSession::outputs_until(const std::function<bool()>& done, Clock::time_point at) {
    for (auto until = Clock::now() + std::chrono::seconds(20); Clock::now() < until;
         std::this_thread::sleep_for(std::chrono::milliseconds(2))) {
        host::session::active::on_video_outputs(*f.s, at);
        if (done()) return true;
    }
    return false;
}

}  // namespace zanur::test
