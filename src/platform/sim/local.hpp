// What the simulated desktop shows to and takes from the person in front of it: the
// clipboard, the host's own windows (overlays and shields), the low-level input hooks and the
// keep-awake request. Part of SimDesktop, guarded by its lock.
#pragma once

#include "platform/input/hooks.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace zanur::sim {

// The clipboard as the system holds it: a Unicode text block (its units as stored, terminator
// included when the writer put one) and the names of the registered formats present.
struct SimClipboard {
    std::optional<std::u16string> unicode;
    bool image = false;                       // a picture without text
    std::set<std::string> registered;         // registered formats on the clipboard
    std::uint32_t held_by_other = 0;          // the next this many opens fail (another program holds it)
    bool held_forever = false;
    bool register_fails = false;              // registering a format name fails
    bool lock_fails = false;                  // the text block cannot be locked
    bool empty_fails = false;
    bool alloc_fails = false;
    bool set_data_fails = false;
    bool open = false;
    std::uint64_t opens = 0, closes = 0;
    std::vector<std::string> calls;           // every system call in order ("OpenClipboard", "Sleep(10)", …)
};

// One of the host's windows as the system would show it.
struct SimWindow {
    std::uint64_t handle = 0;
    std::string window_class;
    std::string title;
    std::uint32_t ex_style = 0;
    std::int32_t left = 0, top = 0, width = 0, height = 0;
    bool shown = false;
    bool excluded_from_capture = false;
    bool opaque = false;                      // layered with constant alpha 255
    std::vector<std::uint8_t> pixels;         // premultiplied B, G, R, A of a per-pixel layered window
    std::uint64_t presents = 0;               // per-pixel content updates
    std::uint64_t paints = 0;                 // repaints of a painted window
    std::uint64_t raises = 0;                 // moves back to the top of the topmost windows
    std::string painted_title, painted_subtitle;
};

struct SimHook {
    std::uint64_t handle = 0;
    input::HookKind kind = input::HookKind::Keyboard;
    input::HookFlags* flags = nullptr;
    std::thread::id owner;
};

struct SimLocal {
    SimClipboard clipboard;

    std::vector<SimWindow> windows;           // in creation order, later ones on top
    std::uint64_t next_window = 0x10000;
    std::uint32_t window_creations_fail = 0;  // the next this many creations fail
    std::optional<std::uint32_t> window_creations_allowed;  // when set: this many more succeed, then all fail
    bool capture_exclusion_supported = true;
    std::uint64_t windows_created = 0, windows_destroyed = 0;
    // Threads that own top-level windows and hear of display changes.
    std::map<std::uint64_t, std::function<void()>> display_listeners;
    std::uint64_t next_listener = 1;

    std::vector<SimHook> hooks;               // in installation order
    std::uint64_t next_hook = 0x500;
    bool keyboard_hook_fails = false;
    bool mouse_hook_fails = false;
    bool unhook_fails = false;

    std::uint32_t execution_state = 0;        // the last keep-awake request (0x80000000 continuous, …)
    std::vector<std::uint32_t> execution_requests;
};

class SimDesktop;

// A physical key or mouse event through the installed hooks, newest hook first; true when it
// reaches the applications.
bool feed_key(SimDesktop& desktop, std::uint32_t message, const input::KeyboardHookEvent& event);
bool feed_mouse(SimDesktop& desktop, std::uint32_t message, const input::MouseHookEvent& event);

// Tells every window-owning thread that the displays changed (after a test edits monitors).
void display_changed(SimDesktop& desktop);

// What monitor `index` shows: the desktop with the host's shown windows over it, or, with
// `for_capture`, what a screen capture gets: the same without the windows excluded from capture.
// B, G, R, X rows of the monitor's size.
std::vector<std::uint8_t> composed_view(SimDesktop& desktop, std::size_t index, bool for_capture);

// The shown windows of a class that intersect monitor `index`.
std::vector<SimWindow> shown_windows(SimDesktop& desktop, const std::string& window_class);

}  // namespace zanur::sim
