#include "host/workers/lighten_pump.hpp"

#include <system_error>

#include "common/thread_name.hpp"

namespace zanur::host::workers {

namespace {

bool is_stop(const LightenRequest& r) { return r.stop; }

std::uint32_t switches(const LightenRequest& r) {
    return std::uint32_t{r.switches.wallpaper} | std::uint32_t{r.switches.animations} << 8 |
           std::uint32_t{r.switches.gray_text} << 16;
}

}  // namespace

LightenRequest lighten_request_of(const vexo::messages::LightenRequest& switches) {
    return LightenRequest{.stop = false, .switches = switches};
}

LightenRequest lighten_request_of(bool wallpaper, bool animations, bool gray_text) {
    return lighten_request_of(vexo::messages::LightenRequest{wallpaper, animations, gray_text});
}

void run_lighten_pump(blocking_channel<LightenRequest>::Receiver requests, LightenApplyFn apply) {
    std::uint32_t applied = 0;
    bool failed = false;
    for (;;) {
        auto next = requests.recv();
        if (!next || is_stop(*next)) break;
        // Only the newest request of a burst counts.
        bool stop = false;
        for (;;) {
            auto more = requests.try_recv();
            if (!more) break;
            if (is_stop(more.value())) {
                stop = true;
                break;
            }
            next = std::move(more).value();
        }
        if (stop) break;
        const std::uint32_t wanted = switches(*next);
        if (wanted == applied && !failed) continue;
        if (apply(wanted)) {
            applied = wanted;
            failed = false;
        } else {
            // Applied again with the next request, even an unchanged one, and undone at the end.
            failed = true;
        }
    }
    if (applied != 0 || failed) (void)apply(0);
}

LightenPump spawn_lighten_pump(std::unique_ptr<zanur::display::Lightener> lightener) {
    auto [tx, rx] = blocking_channel<LightenRequest>::channel();
    LightenPump pump{std::move(tx), std::nullopt};
    try {
        pump.thread.emplace([rx = std::move(rx), lightener = std::move(lightener)]() mutable {
            zanur::display::Lightener& l = *lightener;
            run_lighten_pump(std::move(rx), [&l](std::uint32_t bits) -> Result<void, std::string> {
                l.apply(zanur::display::LightenOptions{(bits & 1) != 0, (bits & 0x100) != 0, (bits & 0x10000) != 0});
                return {};
            });
        });
        name_thread(*pump.thread, "zanur-lighten");
    } catch (const std::system_error&) {
        // No thread: lighten requests are dropped.
    }
    return pump;
}

void stop_lighten_pump(LightenPump& pump) {
    (void)pump.requests.send(lighten_stop_request);
    if (pump.thread && pump.thread->joinable()) pump.thread->join();
}

}  // namespace zanur::host::workers
