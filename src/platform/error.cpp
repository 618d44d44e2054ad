#include "platform/error.hpp"

#include "common/log.hpp"

namespace zanur::platform {

namespace {

// The error's text in the language of the diagnostic lines.
std::string compose(PlatformErrorKind kind, std::uint64_t screen, const std::string& detail) {
    const auto said = [](std::string_view french, std::string_view english) {
        return std::string(log::in_language(french, english));
    };
    switch (kind) {
        case PlatformErrorKind::Unsupported: return said("plateforme non prise en charge", "platform not supported");
        case PlatformErrorKind::SystemTooOld: return said("version du système trop ancienne", "system version too old");
        case PlatformErrorKind::ScreenRecordingMissing:
            return said("permission « Enregistrement de l'écran » manquante", "\"Screen Recording\" permission missing");
        case PlatformErrorKind::AccessibilityMissing:
            return said("permission « Accessibilité » manquante", "\"Accessibility\" permission missing");
        case PlatformErrorKind::ScreenMissing:
            return said("écran ", "screen ") + std::to_string(screen) + said(" inexistant", " does not exist");
        case PlatformErrorKind::CaptureNotStarted: return said("capture non démarrée", "capture not started");
        case PlatformErrorKind::CaptureFailed: return said("échec de la capture : ", "capture failed: ") + detail;
        case PlatformErrorKind::InjectionFailed: return said("échec de l'injection : ", "injection failed: ") + detail;
    }
    return said("plateforme non prise en charge", "platform not supported");
}

}  // namespace

PlatformError::PlatformError(PlatformErrorKind kind, std::uint64_t screen, std::string detail)
    : kind_(kind), screen_(screen), detail_(std::move(detail)), text_(compose(kind_, screen_, detail_)) {}

std::string fmt_platform_error(const PlatformError& error) { return error.text(); }

}  // namespace zanur::platform
