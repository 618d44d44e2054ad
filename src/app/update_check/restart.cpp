#include "app/update_check/restart.hpp"

#include "app/entry.hpp"

namespace zanur::update_check {

namespace {

// Stands in for the application object between the confirmation and the window's end.
class InertDriver final : public app::AppDriver {
public:
    void update(app::AppCommand) override {}
    std::vector<app::UiEffect> pump() override { return {}; }
};

}  // namespace

void confirm_restart(std::unique_ptr<app::AppDriver>& app) {
    app = std::make_unique<InertDriver>();  // the old one stops its backend as it goes
    app::RESTART_AFTER_UPDATE.store(1);
}

}  // namespace zanur::update_check
