#include "platform/permission/permission_probe.hpp"

namespace zanur::permission {

namespace {

class AlwaysGranted final : public PermissionProbe {
public:
    PermissionStatus permission_status() override { return {}; }
    bool request_permission(std::uint8_t) override { return true; }
    void permission_action(std::uint8_t) override {}
};

}  // namespace

std::unique_ptr<PermissionProbe> new_permission_probe() { return std::make_unique<AlwaysGranted>(); }

}  // namespace zanur::permission
