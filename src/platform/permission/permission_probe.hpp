// PermissionProbe: whether screen capture and input control are allowed (always, here).
#pragma once

#include <cstdint>
#include <memory>

namespace zanur::permission {

struct PermissionStatus {
    bool screen_capture = true;
    bool input_control = true;
    friend bool operator==(const PermissionStatus&, const PermissionStatus&) = default;
};

class PermissionProbe {
public:
    virtual ~PermissionProbe() = default;
    virtual PermissionStatus permission_status() = 0;
    virtual bool request_permission(std::uint8_t kind) = 0;
    virtual void permission_action(std::uint8_t kind) = 0;
};

// Our desktops never withhold a permission: (true, true), requests granted, actions empty.
std::unique_ptr<PermissionProbe> new_permission_probe();

}  // namespace zanur::permission
