// Turns an asynchronous transform's events into need-input credits, have-output times and a
// dead flag that the encoder thread reads under a lock, and wakes the encoder after each.
#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "video-encode/media/events.hpp"
#include "video-encode/native/waker.hpp"

namespace zanur::video_encode::native {

class AsyncEventPump final : public media::AsyncCallback, public std::enable_shared_from_this<AsyncEventPump> {
public:
    AsyncEventPump(std::shared_ptr<media::MediaEventGenerator> generator, std::shared_ptr<Waker> waker)
        : generator_(std::move(generator)), waker_(std::move(waker)) {}

    // Asks for the first event.
    media::Status start();
    void invoke(const media::AsyncResult& result) override;

    bool has_input_credit();
    bool take_input_credit();
    bool is_dead();
    void set_stopping();
    // Moves the have-output times out, leaving none.
    std::vector<std::int64_t> take_output_times();

private:
    std::shared_ptr<media::MediaEventGenerator> generator_;
    std::shared_ptr<Waker> waker_;
    std::mutex lock_;
    std::int32_t credits_ = 0;
    std::vector<std::int64_t> output_times_;
    bool dead_ = false;
    bool stopping_ = false;
};

}  // namespace zanur::video_encode::native
