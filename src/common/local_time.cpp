#include "common/local_time.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace zanur::clock {

void write_time_of_day(std::string& sink, int hour, int minute, int second, int millisecond) {
    char stamp[32];
    const int n = std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d", hour, minute, second, millisecond);
    if (n > 0) sink.append(stamp, static_cast<std::size_t>(n));
}

void write_local_time(std::string& sink) {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t secs = system_clock::to_time_t(now);
    auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    if (ms < 0) ms += 1000;
    std::tm local{};
    localtime_r(&secs, &local);
    write_time_of_day(sink, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(ms));
}

}  // namespace zanur::clock
