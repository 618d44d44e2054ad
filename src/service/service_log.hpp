// The service's diagnostics: "support-svc.log" in the data folder, one line per entry, emptied
// when it grows above 1,000,000 bytes. Writing never fails its caller.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "service/failure.hpp"
#include "service/places.hpp"

namespace zanur::service {

inline constexpr std::uint64_t log_size_limit = 1'000'000;

// The data folder, created or checked and repaired at every call.
Outcome<std::filesystem::path> data_dir(const Places& places);

// Appends `text` and a line feed; every failure loses the entry and nothing else.
void append_log(const Places& places, std::string_view text);

// "[" + seconds since 1970 + "] " + text; 0 for a clock set before 1970.
std::string stamped_line(std::chrono::system_clock::time_point now, std::string_view text);

// Where the service's lines go: the supervisor and the launcher write through it.
struct ServiceLog {
    Places places;
    std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };

    void append(std::string_view text) const { append_log(places, text); }
    // A time-stamped entry.
    void log(std::string_view text) const { append_log(places, stamped_line(now(), text)); }
};

}  // namespace zanur::service
