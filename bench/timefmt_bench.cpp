#include <benchmark/benchmark.h>

#include "common/timefmt.hpp"

static void BM_FormatAndParseTimeText(benchmark::State& state) {
    std::int64_t t = 1'740'816'309'042;
    for (auto _ : state) {
        auto text = zanur::timefmt::iso8601_utc_millis(t);
        benchmark::DoNotOptimize(zanur::timefmt::parse_iso8601_utc_millis(text));
        t += 86'400'123;
    }
}
BENCHMARK(BM_FormatAndParseTimeText);
