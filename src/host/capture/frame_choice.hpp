// Which captured frame a session encodes next. Sessions that watch the same screen with the same
// settings share each tile message only when they encode the same frames against the same
// previous frame; left alone, each takes the newest frame whenever its own job ends, so they
// drift apart, and every session codes (and holds) frames of its own. A free session therefore
// first takes the frame another session of the group took last, when it has not encoded that
// frame yet and it is older than its own newest: the sessions fall into step after one frame.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "host/capture/thread.hpp"

namespace zanur::host::capture {

// The newest frame of each screen that a session of the group took, kept only while some
// session still holds it. Shared by the sessions; thread-safe.
class FrameChoice {
public:
    // Records `frame` as taken when it is newer than the frame recorded for its screen.
    void took(const FramePtr& frame);
    // The frame recorded for `screen`, if a session still holds it.
    FramePtr newest(std::uint8_t screen) const;

private:
    mutable std::mutex lock_;
    std::map<std::uint8_t, std::weak_ptr<const ScreenFrame>> newest_;
};

// The frame to encode of a screen whose newest frame is `pending`: the group's `taken` frame
// when the session's last encoded frame of that screen (`last_sequence`, none yet) is older
// than it and it is older than `pending` and of the same size; otherwise `pending`.
FramePtr frame_to_encode(const FramePtr& pending, const FramePtr& taken, std::optional<std::uint64_t> last_sequence);

}  // namespace zanur::host::capture
