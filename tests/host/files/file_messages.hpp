// The controller's file messages as the file worker receives them, for the worker's tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "host/files/worker.hpp"

namespace zanur::host::files::test {

// A JSON request body.
inline Bytes body(std::string_view text) { return Bytes(text.begin(), text.end()); }

// An upload data message: the upload's request id (big-endian), then the bytes.
inline Bytes data_message(std::uint32_t id, std::string_view data) {
    Bytes out(4 + data.size());
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(id >> (24 - 8 * i));
    std::copy(data.begin(), data.end(), out.begin() + 4);
    return out;
}

}  // namespace zanur::host::files::test
