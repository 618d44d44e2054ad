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

// The first byte of every session message (sealed record plaintext or data-channel message).
enum class MessageCode : std::uint8_t {
    Authentication = 1,
    AuthenticationResult = 3,
    SessionDescription = 16,
    FrameData = 17,
    Input = 18,
    Clipboard = 19,
    Control = 20,
    PointerOverlay = 21,
    Drawing = 22,
    LocalInputBlock = 23,
    FramePiece = 24,
    FrameAck = 25,
    FrameTiming = 26,
    CursorImage = 27,
    CursorState = 28,
    SystemSound = 29,
    Chat = 30,
    Rating = 31,
    Probe = 32,
    ProbeAnswer = 33,
    WebRtcSignal = 34,
    UnattendedAuthentication = 35,
    Participants = 36,
    MicrophoneAudio = 37,
    PowerNotice = 38,
    Goodbye = 48,
    FileRequestFirst = 64,
    FileWriteData = 67,
    FileRequestLast = 69,
    FileReply = 72,
    FileReplyData = 73,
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

// Big-endian helpers for the writers and readers of the protocol.
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v);
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v);
void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v);
std::uint16_t get_u16(const std::uint8_t* p);
std::uint32_t get_u32(const std::uint8_t* p);
std::uint64_t get_u64(const std::uint8_t* p);

}  // namespace zanur::vexo::channel
