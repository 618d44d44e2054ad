#include "video-encode/native/access_unit.hpp"

namespace zanur::video_encode::native {

namespace {

constexpr std::uint8_t start_code[] = {0, 0, 0, 1};

void append_unit(ByteVec& out, std::span<const std::uint8_t> data, const NalUnit& nal) {
    out.insert(out.end(), std::begin(start_code), std::end(start_code));
    out.insert(out.end(), data.begin() + std::ptrdiff_t(nal.start), data.begin() + std::ptrdiff_t(nal.end));
}

bool begins_with_start_code(std::span<const std::uint8_t> d) {
    if (d.size() >= 3 && d[0] == 0 && d[1] == 0 && d[2] == 1) return true;
    return d.size() >= 4 && d[0] == 0 && d[1] == 0 && d[2] == 0 && d[3] == 1;
}

// 4-byte big-endian lengths each followed by a unit, rewritten with start codes.
bool length_prefixed_to_annexb(std::span<const std::uint8_t> d, ByteVec& out) {
    std::size_t pos = 0;
    while (pos < d.size()) {
        if (d.size() - pos < 4) return false;
        const std::size_t len = (std::size_t(d[pos]) << 24) | (std::size_t(d[pos + 1]) << 16) |
                                (std::size_t(d[pos + 2]) << 8) | d[pos + 3];
        pos += 4;
        if (len == 0 || len > d.size() - pos) return false;
        out.insert(out.end(), std::begin(start_code), std::end(start_code));
        out.insert(out.end(), d.begin() + std::ptrdiff_t(pos), d.begin() + std::ptrdiff_t(pos + len));
        pos += len;
    }
    return !out.empty();
}

}  // namespace

std::vector<NalUnit> split_nal_units(std::span<const std::uint8_t> data) {
    std::vector<NalUnit> units;
    if (data.size() < 3) return units;
    bool open = false;
    NalUnit current;
    const auto close = [&](std::size_t end) {
        while (end > current.start && data[end - 1] == 0) --end;
        current.end = end;
        if (current.start < current.end) {
            current.type = data[current.start] & 0x1F;
            units.push_back(current);
        }
    };
    std::size_t i = 0;
    while (i + 3 <= data.size()) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            if (open) close(i);
            current = NalUnit{i + 3, i + 3, -1};
            open = true;
            i += 3;
        } else {
            ++i;
        }
    }
    if (open && current.start < data.size()) {
        current.end = data.size();
        current.type = data[current.start] & 0x1F;
        units.push_back(current);
    }
    return units;
}

bool assemble_access_unit(std::span<const std::uint8_t> input, ByteVec& stream_sets, const ByteVec& media_type_sets,
                          ByteVec& unit, bool& idr) {
    ByteVec rewritten;
    std::span<const std::uint8_t> data = input;
    if (!begins_with_start_code(input)) {
        if (!length_prefixed_to_annexb(input, rewritten)) return false;
        data = rewritten;
    }
    const auto units = split_nal_units(data);
    if (units.empty()) return false;
    bool has_idr = false, has_sps = false, has_pps = false;
    for (const NalUnit& n : units) {
        has_idr |= n.type == 5;
        has_sps |= n.type == 7;
        has_pps |= n.type == 8;
    }
    if (has_sps && has_pps) {
        stream_sets.clear();
        for (const NalUnit& n : units)
            if (n.type == 7 || n.type == 8) append_unit(stream_sets, data, n);
    }
    unit.clear();
    unit.reserve(stream_sets.size() + media_type_sets.size() + data.size() + 8);
    if (has_idr && !(has_sps && has_pps)) {
        const ByteVec& sets = stream_sets.empty() ? media_type_sets : stream_sets;
        bool inserted = false;
        for (const NalUnit& n : units) {
            if (n.type == 7 || n.type == 8) continue;
            if (!inserted && n.type != 9) {
                unit.insert(unit.end(), sets.begin(), sets.end());
                inserted = true;
            }
            append_unit(unit, data, n);
        }
    } else {
        for (const NalUnit& n : units) append_unit(unit, data, n);
    }
    idr = has_idr;
    return true;
}

ByteVec parameter_sets_from_sequence_header(std::span<const std::uint8_t> blob) {
    ByteVec out;
    if (begins_with_start_code(blob)) {
        for (const NalUnit& n : split_nal_units(blob))
            if (n.type == 7 || n.type == 8) append_unit(out, blob, n);
        return out;
    }
    if (blob.size() <= 6 || blob[0] != 1) return out;
    std::size_t pos = 5;
    for (int group = 0; group < 2; ++group) {
        if (pos >= blob.size()) return {};
        std::size_t count = group == 0 ? (blob[pos] & 0x1F) : blob[pos];
        ++pos;
        while (count-- > 0) {
            if (blob.size() - pos < 2) return {};
            const std::size_t len = (std::size_t(blob[pos]) << 8) | blob[pos + 1];
            pos += 2;
            if (len == 0 || len > blob.size() - pos) return {};
            out.insert(out.end(), std::begin(start_code), std::end(start_code));
            out.insert(out.end(), blob.begin() + std::ptrdiff_t(pos), blob.begin() + std::ptrdiff_t(pos + len));
            pos += len;
        }
    }
    return out;
}

}  // namespace zanur::video_encode::native
