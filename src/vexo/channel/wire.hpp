// Frames on the session stream (u32 big-endian length, type byte, payload), the frame
// reader that cuts them off the receive buffer, and the writers for frames, messages and blobs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "vexo/error.hpp"

namespace zanur::vexo::channel {

enum class FrameType : std::uint8_t {
    ClientHello = 1,
    ServerHello = 2,
    HostBinding = 3,
    Sealed = 0x10,
    Refusal = 0x7F,
};

// Maximum frame payloads the peer session uses before and after authentication.
inline constexpr std::size_t max_payload_before_auth = 4096;
inline constexpr std::size_t max_payload_after_auth = 1'049'600;
inline constexpr std::size_t max_blob_length = 16'777'216;

// The receive side of one connection. The owner appends what it reads to `buffer`.
struct FrameReader {
    std::vector<std::uint8_t> buffer;
    std::size_t max_payload = max_payload_before_auth;
    std::size_t read_offset = 0;

    void append(std::span<const std::uint8_t> bytes) { buffer.insert(buffer.end(), bytes.begin(), bytes.end()); }
};

struct Frame {
    std::uint8_t type;
    std::vector<std::uint8_t> payload;
};


// Takes at most one frame off the reader: a frame, nothing yet (more bytes needed), or an
// error that leaves the reader unchanged (the stream cannot be resynchronised).
Result<std::optional<Frame>, VexoError> decode_frame(FrameReader& reader);

// Appends one frame; nothing is appended on error.
Result<void, VexoError> encode_frame(std::uint8_t type, std::span<const std::uint8_t> payload,
                                     std::vector<std::uint8_t>& out);

// Appends the code byte and the body: the plaintext of one sealed record.
void push_message(std::uint8_t code, std::span<const std::uint8_t> body, std::vector<std::uint8_t>& out);

// Appends one blob (u32 big-endian length, bytes); 1 to 16,777,216 bytes.
Result<void, VexoError> encode_blob(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out);

}  // namespace zanur::vexo::channel
