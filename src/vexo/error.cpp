#include "vexo/error.hpp"

namespace zanur::vexo {

std::string_view display_text(const VexoError& error) {
    switch (error.kind) {
        case VexoErrorKind::EmptyFrame: return "trame vide";
        case VexoErrorKind::FrameTooLarge: return "trame trop grande ({} octets)";
        case VexoErrorKind::Protocol: return "protocole : {}";
        case VexoErrorKind::UnsupportedVersion: return "version non supportée ({})";
        case VexoErrorKind::BadHostSignature: return "signature de l'hôte invalide";
        case VexoErrorKind::BadEphemeralKey: return "clé éphémère invalide";
        case VexoErrorKind::AeadFailure: return "authentification AEAD échouée";
        case VexoErrorKind::CounterExhausted: return "compteur de canal épuisé";
        case VexoErrorKind::BadHandshakeState: return "état de poignée de main invalide";
        case VexoErrorKind::RandomUnavailable: return "aléa système indisponible";
        case VexoErrorKind::ImageDecode: return "décodage d'image : {}";
        case VexoErrorKind::InvalidPath: return "chemin invalide : {}";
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
