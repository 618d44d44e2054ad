// Cost of the work done on every frame acknowledgement: the estimator's send and
// acknowledgement records and one governor update, in a steady flow whose sample deques are
// full (ten seconds of round trips, two of acknowledged bytes).
#include <benchmark/benchmark.h>

#include "ratectl/link_estimator.hpp"
#include "ratectl/rate_governor.hpp"

namespace {

namespace ratectl = zanur::ratectl;
using zanur::ratectl::LinkEstimator;
using zanur::ratectl::GovernorInput;
using zanur::ratectl::RateGovernor;

struct Flow {
    LinkEstimator est;
    RateGovernor gov;
    std::int64_t now = 0;
    std::int64_t step;
    std::uint32_t next = 0;
    static constexpr std::uint32_t kLag = 5;  // frames between send and acknowledgement

    Flow(std::int64_t acks_per_second, bool video) : step(1'000'000 / acks_per_second) {
        ratectl::GovernorConfig c;
        c.video = video;
        gov.configure(ratectl::LadderKind::Standard, c);
        gov.set_video(video);
        gov.set_levels_enabled(!video);
        // Fill the deques to their steady size before measuring.
        for (int i = 0; i < 12 * acks_per_second; ++i) tick();
    }

    void tick() {
        now += step;
        est.on_frame_sent(next, 12'000 + (next % 7) * 1000, now, false);
        if (next >= kLag) est.on_frame_acked(next - kLag, now, 0);
        ++next;
        GovernorInput in;
        in.rate_valid = true;
        in.send_rate = 3'000'000 + (next % 11) * 10'000;
        in.frame_width = 1920;
        in.busy = true;
        gov.update(now, est, in);
    }
};

void BM_AckAndUpdate(benchmark::State& state) {
    Flow flow(state.range(0), state.range(1) != 0);
    for (auto _ : state) {
        flow.tick();
        benchmark::DoNotOptimize(flow.gov.output());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AckAndUpdate)
    ->ArgsProduct({{30, 60, 240}, {0, 1}})
    ->ArgNames({"acks_per_s", "video"});

void BM_EstimatorOnly(benchmark::State& state) {
    LinkEstimator est;
    std::int64_t now = 0;
    const std::int64_t step = 1'000'000 / state.range(0);
    std::uint32_t id = 0;
    for (int i = 0; i < 12 * state.range(0); ++i, ++id) {
        now += step;
        est.on_frame_sent(id, 12'000, now, false);
        if (id >= 5) est.on_frame_acked(id - 5, now, 0);
    }
    for (auto _ : state) {
        now += step;
        est.on_frame_sent(id, 12'000, now, false);
        benchmark::DoNotOptimize(est.on_frame_acked(id - 5, now, 0));
        ++id;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EstimatorOnly)->Arg(30)->Arg(240)->ArgName("acks_per_s");

}  // namespace
