// VexoError: the session protocol's error set, with its fixed display texts (French, or English
// when the diagnostic lines are).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zanur::vexo {

enum class VexoErrorKind : std::uint8_t {
    EmptyFrame = 0,
    FrameTooLarge = 1,
    Protocol = 2,
    UnsupportedVersion = 3,
    BadHostSignature = 4,
    BadEphemeralKey = 5,
    AeadFailure = 6,
    CounterExhausted = 7,
    BadHandshakeState = 8,
    RandomUnavailable = 9,
    ImageDecode = 10,
    InvalidPath = 11,
};

// A plain value: the variant and at most one payload (a size, a byte or a static text).
struct VexoError {
    VexoErrorKind kind;
    std::uint64_t number = 0;   // FrameTooLarge: the offending length; UnsupportedVersion: the version byte
    std::string_view text;      // Protocol, ImageDecode, InvalidPath: a text with static storage

    static VexoError empty_frame() { return {VexoErrorKind::EmptyFrame, 0, {}}; }
    static VexoError frame_too_large(std::uint64_t length) { return {VexoErrorKind::FrameTooLarge, length, {}}; }
    static VexoError protocol(std::string_view static_text) { return {VexoErrorKind::Protocol, 0, static_text}; }
    static VexoError unsupported_version(std::uint8_t v) { return {VexoErrorKind::UnsupportedVersion, v, {}}; }
    static VexoError bad_host_signature() { return {VexoErrorKind::BadHostSignature, 0, {}}; }
    static VexoError bad_ephemeral_key() { return {VexoErrorKind::BadEphemeralKey, 0, {}}; }
    static VexoError aead_failure() { return {VexoErrorKind::AeadFailure, 0, {}}; }
    static VexoError counter_exhausted() { return {VexoErrorKind::CounterExhausted, 0, {}}; }
    static VexoError bad_handshake_state() { return {VexoErrorKind::BadHandshakeState, 0, {}}; }
    static VexoError random_unavailable() { return {VexoErrorKind::RandomUnavailable, 0, {}}; }
    static VexoError image_decode(std::string_view static_text) { return {VexoErrorKind::ImageDecode, 0, static_text}; }
    static VexoError invalid_path(std::string_view static_text) { return {VexoErrorKind::InvalidPath, 0, static_text}; }

    friend bool operator==(const VexoError&, const VexoError&) = default;
};

// The display text with its payload filled in (e.g. "version non supportée (2)").
std::string format(const VexoError& error);

// The fixed text of the variant, placeholder unfilled where it has one.
std::string_view display_text(const VexoError& error);

}  // namespace zanur::vexo
