// Virtual display control: asks the virtual display driver (installed beside the system, reached
// through four control codes) to add or remove monitors for this process and, on request,
// switches the display layout so that only the new monitor stays active.
#pragma once

#include "common/result.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zanur::display {

enum class VirtualDisplayErrorKind : std::uint8_t { Unsupported, Failed };
struct VirtualDisplayError {
    VirtualDisplayErrorKind kind;
    std::string detail;
    std::string text() const;  // "non pris en charge : …" or "échec : …"
    friend bool operator==(const VirtualDisplayError&, const VirtualDisplayError&) = default;
};
inline std::string display_text(const VirtualDisplayError& e) { return e.text(); }

struct AddRequest {
    std::uint32_t width = 0, height = 0, refresh_hz = 0;
    bool replace = false;
};

// The driver's control codes and record version.
inline constexpr std::uint32_t CODE_INFO = 0x222000;
inline constexpr std::uint32_t CODE_ADD = 0x22A004;
inline constexpr std::uint32_t CODE_REMOVE = 0x22A008;
inline constexpr std::uint32_t CODE_REMOVE_ALL = 0x22A00C;

// An opened driver: one control request, its reply (`reply_size` bytes) or the system's error.
class Driver {
public:
    virtual ~Driver() = default;
    virtual Result<std::vector<std::uint8_t>, std::string> control(std::uint32_t code,
                                                                   std::span<const std::uint8_t> input,
                                                                   std::size_t reply_size) = 0;
};

struct LayoutPath {
    std::uint32_t adapter_low = 0;
    std::int32_t adapter_high = 0;
    std::uint32_t target_id = 0;
    bool active = true;
    std::optional<std::uint32_t> source_mode;  // index into Layout::modes
    std::optional<std::uint32_t> target_mode;
    friend bool operator==(const LayoutPath&, const LayoutPath&) = default;
};
struct SourceMode {
    std::int32_t x = 0, y = 0;
    friend bool operator==(const SourceMode&, const SourceMode&) = default;
};
struct Layout {
    std::vector<LayoutPath> paths;
    std::vector<SourceMode> modes;
    friend bool operator==(const Layout&, const Layout&) = default;
};

// The system's display layout (active paths only).
class DisplayLayout {
public:
    virtual ~DisplayLayout() = default;
    virtual bool sizes_readable() = 0;             // the buffer-size query
    virtual std::optional<Layout> read() = 0;      // the layout query; nothing when it failed
    virtual std::int32_t apply(const Layout& layout) = 0;  // 0 on success
    virtual void restore_database() = 0;           // back to the layout the system keeps
};

struct Platform {
    std::function<std::unique_ptr<Driver>()> open_driver;  // nothing: no driver installed
    std::unique_ptr<DisplayLayout> layout;
    std::uint32_t process_id = 0;
    std::function<void(std::chrono::milliseconds)> sleep;  // empty: really sleep
    std::function<std::chrono::steady_clock::time_point()> now;  // empty: the steady clock
};

class VirtualDisplayControl {
public:
    virtual ~VirtualDisplayControl() = default;
    virtual bool probe() = 0;
    virtual std::optional<std::uint32_t> count_physical() = 0;
    virtual Result<std::uint32_t, VirtualDisplayError> add(const AddRequest& request) = 0;
    virtual Result<bool, VirtualDisplayError> remove(std::uint32_t display_id) = 0;
    virtual void remove_all(bool restore_layout) = 0;
    // Brings the physical monitors back (the layout the system keeps), leaving the virtual ones.
    virtual void restore_layout() = 0;
};

// No driver opened yet, no display added.
std::unique_ptr<VirtualDisplayControl> new_virtual_display(Platform platform);

}  // namespace zanur::display
