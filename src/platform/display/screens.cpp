#include "platform/display/screens.hpp"

#include <algorithm>
#include <cmath>

namespace zanur::display {

std::vector<MonitorRecord> order_primary_first(std::vector<MonitorRecord> records) {
    std::stable_partition(records.begin(), records.end(), [](const MonitorRecord& m) { return m.primary; });
    return records;
}

std::vector<ScreenInfo> to_screen_infos(const std::vector<MonitorRecord>& ordered,
                                        const std::function<double(const MonitorRecord&)>& scale_of) {
    std::vector<ScreenInfo> out;
    out.reserve(ordered.size());
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        const MonitorRecord& m = ordered[i];
        // Differences in 64 bits: two extreme i32 edges cannot overflow.
        const std::int64_t w = std::int64_t{m.right} - m.left;
        const std::int64_t h = std::int64_t{m.bottom} - m.top;
        ScreenInfo s;
        s.id = i;
        s.x = m.left;
        s.y = m.top;
        s.w = static_cast<double>(w);
        s.h = static_cast<double>(h);
        s.scale = scale_of ? scale_of(m) : 1.0;
        s.index = static_cast<std::uint32_t>(std::min<std::uint64_t>(i, 0xFFFFFFFFu));
        s.pw = w < 0 ? 0 : static_cast<std::uint32_t>(w);
        s.ph = h < 0 ? 0 : static_cast<std::uint32_t>(h);
        s.primary = m.primary;
        out.push_back(s);
    }
    return out;
}

double scale_from_dpi(double dpi) {
    if (!(dpi > 0) || !std::isfinite(dpi)) return 1.0;
    return dpi / 96.0;
}

}  // namespace zanur::display
