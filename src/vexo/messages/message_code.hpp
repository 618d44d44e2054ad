// The session message codes: the first byte of every session message, in both directions.
#pragma once

#include <cstdint>

namespace zanur::vexo::messages {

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
    // The controller's file requests: JSON except the write data.
    FileList = 64,
    FileRead = 65,
    FileWrite = 66,
    FileWriteData = 67,
    FileWriteEnd = 68,
    FileOp = 69,
    // The host's file replies: JSON, and the bytes of a read.
    FileReply = 72,
    FileReadData = 73,
};

constexpr std::uint8_t code_byte(MessageCode code) { return static_cast<std::uint8_t>(code); }

// Codes 64 to 69: the requests that go to the file worker.
constexpr bool is_file_request(std::uint8_t code) {
    return code >= code_byte(MessageCode::FileList) && code <= code_byte(MessageCode::FileOp);
}

}  // namespace zanur::vexo::messages
