#include <algorithm>

#include "video-encode/bitstream/bitstream.hpp"

namespace zanur::video_encode::bitstream {

std::vector<NalView> split_annexb(Bytes data) {
    std::vector<NalView> units;
    std::optional<std::size_t> open;
    std::size_t i = 0;
    while (i + 3 <= data.size()) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            if (open) {
                std::size_t end = i;
                while (end > *open && data[end - 1] == 0) --end;
                units.push_back({*open, end - *open});
            }
            open = i + 3;
            i += 3;
        } else {
            ++i;
        }
    }
    if (open) units.push_back({*open, data.size() - *open});
    return units;
}

}  // namespace zanur::video_encode::bitstream
