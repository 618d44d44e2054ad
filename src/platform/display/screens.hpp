// The monitor list every platform object shares: records from the system, primary first,
// and the ScreenInfo entries announced to the controller.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zanur::display {

// One monitor as the desktop system reports it, in desktop pixels (the primary monitor's
// top-left corner is (0, 0)).
struct MonitorRecord {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    std::uint64_t handle = 0;  // the system's identity of the monitor
    std::string name;          // the system's device name
    bool primary = false;

    friend bool operator==(const MonitorRecord&, const MonitorRecord&) = default;
};

struct ScreenInfo {
    std::uint64_t id = 0;
    double x = 0, y = 0, w = 0, h = 0;
    double scale = 1.0;
    std::uint32_t index = 0;
    std::uint32_t pw = 0, ph = 0;
    bool primary = false;

    friend bool operator==(const ScreenInfo&, const ScreenInfo&) = default;
};

// Stable reorder: every primary monitor first, then the others, each group in system order.
std::vector<MonitorRecord> order_primary_first(std::vector<MonitorRecord> records);

// Converts an ordered monitor list; `scale_of` gives each monitor's effective DPI / 96.
std::vector<ScreenInfo> to_screen_infos(const std::vector<MonitorRecord>& ordered,
                                        const std::function<double(const MonitorRecord&)>& scale_of);

// Effective DPI / 96 from a reported DPI; a DPI that is not positive gives 1.0.
double scale_from_dpi(double dpi);

}  // namespace zanur::display
