// EncodeError: the error of every encoder operation, with its fixed French display texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zanur::video_encode {

struct EncodeError {
    enum class Kind : std::uint8_t {
        unsupported,
        invalid_settings,
        invalid_frame,
        status,  // a failing driver or system call: `text` names it, `code` is its status
        chroma_420_instead_444,
        encoder,
    };
    Kind kind;
    std::string_view text;  // always a literal
    std::int32_t code = 0;

    static EncodeError unsupported(std::string_view t) { return {Kind::unsupported, t}; }
    static EncodeError invalid_settings(std::string_view t) { return {Kind::invalid_settings, t}; }
    static EncodeError invalid_frame(std::string_view t) { return {Kind::invalid_frame, t}; }
    static EncodeError status(std::string_view call, std::int32_t c) { return {Kind::status, call, c}; }
    static EncodeError encoder(std::string_view t) { return {Kind::encoder, t}; }

    bool operator==(const EncodeError&) const = default;
};

// "non pris en charge : …", "réglages invalides : …", "image invalide : …", "<call> : OSStatus <code>",
// "HEVC sorti en 4:2:0 au lieu de 4:4:4", "encodeur : …".
std::string display_text(const EncodeError& error);

}  // namespace zanur::video_encode
