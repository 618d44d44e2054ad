#include "host/capture/pacing.hpp"

#include <algorithm>

#include "common/log.hpp"

namespace zanur::host::capture {

namespace {

constexpr auto MIN_PASS_GAP = std::chrono::milliseconds(4);
constexpr double MAX_CREDIT = 2.0;
constexpr auto REMINDER_EVERY = std::chrono::seconds(10);

}  // namespace

std::chrono::microseconds capture_interval(std::uint32_t fps) {
    return std::chrono::microseconds(1'000'000 / std::max<std::uint32_t>(fps, 1));
}

CapturePacing::CapturePacing(CaptureInstant now, std::uint32_t fps)
    : interval_(capture_interval(fps)), next_due_(now + interval_), last_tick_(now) {}

void CapturePacing::restart(CaptureInstant now) {
    last_tick_ = now;
    next_due_ = now + interval_;
    burst_.clear();
    last_pass_.reset();
    last_frame_pass_.reset();
    credit_ = MAX_CREDIT;
}

void CapturePacing::restart_now(CaptureInstant now) {
    restart(now);
    next_due_ = now;
}

void CapturePacing::poke(CaptureInstant now) {
    using std::chrono::milliseconds;
    burst_ = {now + milliseconds(8), now + milliseconds(16), now + milliseconds(33)};
}

CaptureInstant CapturePacing::deadline() const {
    CaptureInstant d = next_due_;
    if (!burst_.empty()) d = std::min(d, burst_.front());
    if (last_pass_) d = std::max(d, *last_pass_ + MIN_PASS_GAP);
    if (last_frame_pass_) d = std::max(d, *last_frame_pass_ + interval_ / 2);
    if (credit_ < 1.0) {
        const auto wait = std::chrono::duration<double, std::micro>((1.0 - credit_) * double(interval_.count()));
        d = std::max(d, last_tick_ + std::chrono::duration_cast<std::chrono::microseconds>(wait));
    }
    return d;
}

void CapturePacing::after_pass(CaptureInstant pass_start, bool produced) {
    const double elapsed = std::chrono::duration<double>(pass_start - last_tick_).count();
    const double interval_s = std::max(std::chrono::duration<double>(interval_).count(), 1e-6);
    credit_ = std::min(credit_ + elapsed / interval_s, MAX_CREDIT);
    if (produced) {
        credit_ = std::max(credit_ - 1.0, 0.0);
        last_frame_pass_ = pass_start;
    }
    last_pass_ = pass_start;
    last_tick_ = pass_start;
    while (!burst_.empty() && burst_.front() <= pass_start) burst_.pop_front();
    if (pass_start >= next_due_) next_due_ = std::max(next_due_ + interval_, pass_start);
}

std::optional<std::string> failure_reminder(CaptureFailure& failure, CaptureInstant now) {
    if (now - failure.last_report < REMINDER_EVERY) return std::nullopt;
    failure.last_report = now;
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now - failure.since).count();
    return std::string(log::in_language("capture toujours en échec depuis ", "capture still failing for ")) +
           std::to_string(secs) + std::string(log::in_language(" s, nouvel essai", " s, trying again"));
}

ScreensChange compare_screens(const std::vector<zanur::display::ScreenInfo>& published,
                              const std::vector<zanur::display::ScreenInfo>& fresh) {
    if (fresh.empty() || fresh == published) return ScreensChange::None;
    if (fresh.size() != published.size()) return ScreensChange::Set;
    for (std::size_t i = 0; i < fresh.size(); ++i)
        if (fresh[i].id != published[i].id) return ScreensChange::Set;
    return ScreensChange::Geometry;
}

}  // namespace zanur::host::capture
