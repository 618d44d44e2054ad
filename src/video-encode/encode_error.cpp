#include "video-encode/encode_error.hpp"

namespace zanur::video_encode {

std::string display_text(const EncodeError& error) {
    const std::string text(error.text);
    switch (error.kind) {
        case EncodeError::Kind::unsupported: return "non pris en charge : " + text;
        case EncodeError::Kind::invalid_settings: return "réglages invalides : " + text;
        case EncodeError::Kind::invalid_frame: return "image invalide : " + text;
        case EncodeError::Kind::status: return text + " : OSStatus " + std::to_string(error.code);
        case EncodeError::Kind::chroma_420_instead_444: return "HEVC sorti en 4:2:0 au lieu de 4:4:4";
        case EncodeError::Kind::encoder: return "encodeur : " + text;
    }
    return text;
}

}  // namespace zanur::video_encode
