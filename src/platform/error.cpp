#include "platform/error.hpp"

namespace zanur::platform {

namespace {

std::string compose(PlatformErrorKind kind, std::uint64_t screen, const std::string& detail) {
    switch (kind) {
        case PlatformErrorKind::Unsupported: return "plateforme non prise en charge";
        case PlatformErrorKind::SystemTooOld: return "version du système trop ancienne";
        case PlatformErrorKind::ScreenRecordingMissing:
            return "permission « Enregistrement de l'écran » manquante";
        case PlatformErrorKind::AccessibilityMissing: return "permission « Accessibilité » manquante";
        case PlatformErrorKind::ScreenMissing: return "écran " + std::to_string(screen) + " inexistant";
        case PlatformErrorKind::CaptureNotStarted: return "capture non démarrée";
        case PlatformErrorKind::CaptureFailed: return "échec de la capture : " + detail;
        case PlatformErrorKind::InjectionFailed: return "échec de l'injection : " + detail;
    }
    return "plateforme non prise en charge";
}

}  // namespace

PlatformError::PlatformError(PlatformErrorKind kind, std::uint64_t screen, std::string detail)
    : kind_(kind), screen_(screen), detail_(std::move(detail)), text_(compose(kind_, screen_, detail_)) {}

std::string fmt_platform_error(const PlatformError& error) { return error.text(); }

}  // namespace zanur::platform
