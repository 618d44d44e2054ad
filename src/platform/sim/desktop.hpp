// The simulated desktop: monitors with deterministic pixels, a pointer and its shapes, the
// keyboard layout, desktops, focus, the machine policy, and a log of everything the platform
// objects would have sent to the system (input records byte for byte, system actions).
// Tests and the sim backend share one instance; every member is guarded by `lock`.
#pragma once

#include "platform/capture/geometry.hpp"
#include "platform/input/records.hpp"
#include "platform/display/screens.hpp"
#include "platform/sim/keyboard.hpp"
#include "platform/sim/local.hpp"
#include "platform/input/text_focus.hpp"

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace zanur::sim {

struct SimMonitor {
    display::MonitorRecord record;
    double scale = 1.0;
    std::uint8_t rotation = 0;         // quarter turns of the desktop image
    std::vector<std::uint8_t> bgra;    // the desktop image, (right-left)·(bottom-top)·4 bytes
    std::uint64_t presents = 1;        // bumps each time the image is changed
    std::vector<capture::Rect> dirty;  // areas changed since the fast path last looked
};

// A pointer shape as the system holds it: AND mask and XOR/colour bitmaps as 32-bit pixels.
struct SimCursorShape {
    std::uint32_t width = 0, height = 0, hot_x = 0, hot_y = 0;
    bool monochrome = false;
    std::vector<std::uint8_t> mask;   // 4 bytes per pixel, first byte ≥ 0x80 = set; 2·height rows if monochrome
    std::vector<std::uint8_t> color;  // BGRA, empty if monochrome
    std::uint8_t kind = 0;            // standard cursor kind, 0 for an application's own
};

// Scripted answers of the fast capture path, taken one per attempt (empty: success).
enum class SimFault : std::uint8_t {
    None,
    DeviceSetup,            // the device cannot be made
    AccessDenied,           // duplication refused: access denied (transient)
    NotCurrentlyAvailable,  // duplication refused: too many duplications (transient)
    SessionDisconnected,    // duplication refused: session disconnected (transient)
    DuplicationOther,       // duplication refused for another reason
    AccessLost,             // acquisition: the duplication was lost (mode change, desktop switch)
    AcquireOther,           // acquisition failed for another reason
    CopyFailed,
    ReadBackFailed,
};

struct SimLogEntry {
    std::string what;
};

class SimDesktop {
public:
    SimDesktop();

    // Starts with one 1920×1080 primary monitor showing pattern(…, 1).
    static std::vector<std::uint8_t> pattern(std::uint32_t w, std::uint32_t h, std::uint32_t seed);
    // Paints a solid BGR rectangle on a monitor (desktop coordinates of that monitor).
    void paint(std::size_t monitor, capture::Rect area, std::uint8_t b, std::uint8_t g, std::uint8_t r);

    std::mutex lock;

    // Display.
    std::vector<SimMonitor> monitors;  // in the system's enumeration order
    std::deque<SimFault> faults;       // answers for the next fast-path steps that can fail
    bool fast_path_available = true;   // false: no device can be made for any monitor
    bool fallback_fails = false;       // the slow grab fails
    std::int64_t now_ms = 1'000'000;
    std::uint64_t devices_created = 0;
    std::uint64_t duplications_created = 0;
    std::uint64_t fallback_grabs = 0;

    // Pointer.
    std::int32_t pointer_x = 0, pointer_y = 0;
    bool pointer_visible = true;
    std::uint64_t cursor_handle = 1;
    std::map<std::uint64_t, SimCursorShape> cursor_shapes;
    std::int32_t system_cursor_width = 32;
    bool cursor_info_fails = false;

    // Keyboard and input.
    SimKeyboardLayout keyboard{"us"};
    std::vector<input::InputRecord> sent_records;
    std::vector<std::uint8_t> sent_bytes;          // the same records, as the system takes them
    std::optional<std::uint32_t> accept_limit;     // the system takes at most this many per call
    std::uint64_t send_calls = 0;

    // Desktops: the input desktop and each thread's desktop, by name; open handles.
    std::string input_desktop = "Default";
    std::map<std::thread::id, std::string> thread_desktops;
    std::map<std::uint64_t, std::string> open_desktops;
    std::uint64_t next_desktop_handle = 100;
    std::set<std::string> unnamed_desktops;  // desktops whose name cannot be read
    bool open_input_desktop_fails = false;
    bool set_thread_desktop_fails = false;
    std::uint64_t desktop_switches = 0;

    // System.
    bool local_system = false;
    bool policy_key_opens = true;
    std::optional<std::uint32_t> sas_policy;   // the SoftwareSASGeneration value
    bool sas_library_present = true;
    bool control_panel_opens = true;
    bool lock_succeeds = true;
    std::vector<std::string> actions;          // system actions in order ("SendSAS(FALSE)", ...)

    // Focus.
    bool automation_available = true;
    std::uint64_t automation_created = 0;
    std::optional<input::FocusedElement> focused;
    input::CaretInfo caret;

    // Clipboard, the host's windows, input hooks, keep-awake.
    SimLocal local;
};

}  // namespace zanur::sim
