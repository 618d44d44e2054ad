#include "vexo/error.hpp"

#include "common/log.hpp"

namespace zanur::vexo {

std::string_view display_text(const VexoError& error) {
    const auto said = [](std::string_view french, std::string_view english) { return log::in_language(french, english); };
    switch (error.kind) {
        case VexoErrorKind::EmptyFrame: return said("trame vide", "empty frame");
        case VexoErrorKind::FrameTooLarge: return said("trame trop grande ({} octets)", "frame too large ({} bytes)");
        case VexoErrorKind::Protocol: return said("protocole : {}", "protocol: {}");
        case VexoErrorKind::UnsupportedVersion: return said("version non supportée ({})", "unsupported version ({})");
        case VexoErrorKind::BadHostSignature: return said("signature de l'hôte invalide", "invalid host signature");
        case VexoErrorKind::BadEphemeralKey: return said("clé éphémère invalide", "invalid ephemeral key");
        case VexoErrorKind::AeadFailure: return said("authentification AEAD échouée", "AEAD authentication failed");
        case VexoErrorKind::CounterExhausted: return said("compteur de canal épuisé", "channel counter exhausted");
        case VexoErrorKind::BadHandshakeState: return said("état de poignée de main invalide", "invalid handshake state");
        case VexoErrorKind::RandomUnavailable: return said("aléa système indisponible", "system randomness unavailable");
        case VexoErrorKind::ImageDecode: return said("décodage d'image : {}", "image decoding: {}");
        case VexoErrorKind::InvalidPath: return said("chemin invalide : {}", "invalid path: {}");
    }
    return "";
}

std::string format(const VexoError& error) {
    std::string_view pattern = display_text(error);
    const auto at = pattern.find("{}");
    if (at == std::string_view::npos) return std::string(pattern);
    std::string payload;
    switch (error.kind) {
        case VexoErrorKind::FrameTooLarge:
        case VexoErrorKind::UnsupportedVersion: payload = std::to_string(error.number); break;
        default: payload = std::string(error.text); break;
    }
    std::string out(pattern.substr(0, at));
    out += payload;
    out += pattern.substr(at + 2);
    return out;
}

}  // namespace zanur::vexo
