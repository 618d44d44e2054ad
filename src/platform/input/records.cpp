#include "platform/input/records.hpp"

namespace zanur::input {

namespace {

void put16(std::array<std::uint8_t, RECORD_SIZE>& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(std::array<std::uint8_t, RECORD_SIZE>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void put64(std::array<std::uint8_t, RECORD_SIZE>& b, std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

std::array<std::uint8_t, RECORD_SIZE> encode_record(const InputRecord& r) {
    std::array<std::uint8_t, RECORD_SIZE> b{};
    put32(b, 0, r.type);
    // The event union starts at offset 8 (pointer alignment).
    if (r.type == INPUT_MOUSE) {
        put32(b, 8, static_cast<std::uint32_t>(r.dx));
        put32(b, 12, static_cast<std::uint32_t>(r.dy));
        put32(b, 16, r.mouse_data);
        put32(b, 20, r.flags);
        put32(b, 24, 0);  // time
        put64(b, 32, OWN_INPUT_TAG);
    } else {
        put16(b, 8, r.vk);
        put16(b, 10, r.scan);
        put32(b, 12, r.flags);
        put32(b, 16, 0);  // time
        put64(b, 24, OWN_INPUT_TAG);
    }
    return b;
}

std::vector<std::uint8_t> encode_records(std::span<const InputRecord> records) {
    std::vector<std::uint8_t> out;
    out.reserve(records.size() * RECORD_SIZE);
    for (const InputRecord& r : records) {
        const auto b = encode_record(r);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

}  // namespace zanur::input
