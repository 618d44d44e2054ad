// Assembly of encoder output into Annex B access units whose NAL units all carry 4-byte start
// codes and whose IDR pictures carry their SPS and PPS in front.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zanur::video_encode::native {

struct NalUnit {
    std::size_t start = 0, end = 0;
    int type = -1;  // low 5 bits of the first byte; -1 for an empty unit
};

using ByteVec = std::vector<std::uint8_t>;

std::vector<NalUnit> split_nal_units(std::span<const std::uint8_t> data);

// `stream_sets` is updated when the unit carries both an SPS and a PPS.
bool assemble_access_unit(std::span<const std::uint8_t> data, ByteVec& stream_sets, const ByteVec& media_type_sets,
                          ByteVec& unit, bool& idr);

// The SPS and PPS of a sequence header (Annex B or a decoder configuration record), each
// behind 00 00 00 01; empty when malformed.
ByteVec parameter_sets_from_sequence_header(std::span<const std::uint8_t> blob);

}  // namespace zanur::video_encode::native
