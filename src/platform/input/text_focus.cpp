#include "platform/input/text_focus.hpp"

namespace zanur::input {

namespace {

class Probe final : public input::TextFocusProbe {
public:
    explicit Probe(std::shared_ptr<FocusSystem> system) : system_(std::move(system)) {}

    bool text_field_focused() override {
        if (!initialised_) {
            initialised_ = true;
            automation_ = system_->create_automation();
        }
        std::optional<FocusedElement> element;
        if (automation_) element = system_->focused_element();
        return decide_text_focus(element, [&] { return system_->caret(); });
    }

private:
    std::shared_ptr<FocusSystem> system_;
    bool initialised_ = false;
    bool automation_ = false;
};

}  // namespace

std::unique_ptr<input::TextFocusProbe> new_text_focus_probe(std::shared_ptr<FocusSystem> system) {
    return std::make_unique<Probe>(std::move(system));
}

}  // namespace zanur::input
