// Moving the calling thread to the desktop that currently receives input, remembering per
// thread where it is, over a DesktopSystem that each backend supplies.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace zanur::input {

// A desktop name as the system returns it: up to 128 UTF-16 units and the length in bytes
// it reported (terminating NUL included).
struct RawDesktopName {
    std::u16string units;
    std::uint32_t returned_bytes = 0;
};

class DesktopSystem {
public:
    using Handle = std::uint64_t;
    DesktopSystem();
    virtual ~DesktopSystem() = default;

    virtual std::optional<Handle> open_input_desktop() = 0;
    virtual std::optional<RawDesktopName> desktop_name(Handle handle) = 0;
    // The name of the desktop the calling thread is on.
    virtual std::optional<RawDesktopName> thread_desktop_name() = 0;
    virtual bool set_thread_desktop(Handle handle) = 0;
    virtual void close_desktop(Handle handle) = 0;

    // Identifies this system in the per-thread caches.
    std::uint64_t id() const { return id_; }

private:
    std::uint64_t id_;
};

// The name of a raw answer: half the reported bytes less the NUL, at most 128 units; invalid
// UTF-16 becomes U+FFFD. Returned as UTF-8.
std::string decode_desktop_name(const RawDesktopName& raw);

// Same desktop: equal length and equal bytes ignoring ASCII letter case.
bool same_desktop_name(const std::string& a, const std::string& b);

// Moves the calling thread to the input desktop: true when it changed desktop in this call.
// Every failure answers false. The thread keeps one open handle per system, closed when the
// thread ends.
bool switch_to_input_desktop(const std::shared_ptr<DesktopSystem>& system);

// The name the calling thread's cache holds for `system`, if any (for diagnostics and tests).
std::optional<std::string> cached_desktop_name(const DesktopSystem& system);

}  // namespace zanur::input
