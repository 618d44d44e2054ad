// PlatformError: the one error of the platform objects, with its fixed French texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zanur::platform {

enum class PlatformErrorKind : std::uint8_t {
    Unsupported = 0,
    SystemTooOld = 1,
    ScreenRecordingMissing = 2,
    AccessibilityMissing = 3,
    ScreenMissing = 4,      // payload: screen index
    CaptureNotStarted = 5,
    CaptureFailed = 6,      // payload: text
    InjectionFailed = 7,    // payload: text
};

// The error value carries its payload and its finished display text, so that callers can
// show it without knowing the variant.
class PlatformError {
public:
    static PlatformError unsupported() { return PlatformError(PlatformErrorKind::Unsupported, 0, {}); }
    static PlatformError system_too_old() { return PlatformError(PlatformErrorKind::SystemTooOld, 0, {}); }
    static PlatformError screen_recording_missing() {
        return PlatformError(PlatformErrorKind::ScreenRecordingMissing, 0, {});
    }
    static PlatformError accessibility_missing() {
        return PlatformError(PlatformErrorKind::AccessibilityMissing, 0, {});
    }
    static PlatformError screen_missing(std::uint64_t index) {
        return PlatformError(PlatformErrorKind::ScreenMissing, index, {});
    }
    static PlatformError capture_not_started() { return PlatformError(PlatformErrorKind::CaptureNotStarted, 0, {}); }
    static PlatformError capture_failed(std::string detail) {
        return PlatformError(PlatformErrorKind::CaptureFailed, 0, std::move(detail));
    }
    static PlatformError injection_failed(std::string detail) {
        return PlatformError(PlatformErrorKind::InjectionFailed, 0, std::move(detail));
    }

    PlatformErrorKind kind() const { return kind_; }
    std::uint64_t screen() const { return screen_; }
    const std::string& detail() const { return detail_; }
    const std::string& text() const { return text_; }

    friend bool operator==(const PlatformError& a, const PlatformError& b) {
        return a.kind_ == b.kind_ && a.screen_ == b.screen_ && a.detail_ == b.detail_;
    }

private:
    PlatformError(PlatformErrorKind kind, std::uint64_t screen, std::string detail);

    PlatformErrorKind kind_;
    std::uint64_t screen_;
    std::string detail_;
    std::string text_;
};

// The display text of the error, payload filled in ("écran 3 inexistant").
std::string fmt_platform_error(const PlatformError& error);

// For zanur::error_text on results that carry a PlatformError.
inline std::string_view display_text(const PlatformError& error) { return error.text(); }

}  // namespace zanur::platform
