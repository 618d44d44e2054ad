#include "host/input/context.hpp"

#include <algorithm>
#include <variant>

namespace zanur::host::input {

namespace {

using InjectResult = Result<void, platform::PlatformError>;

void stamp(InputContext& c) {
    std::lock_guard g(c.activity_lock);
    c.last_injected = std::chrono::steady_clock::now();
}

// The controller's button number as the injector takes it: 1 and 2 pass, any other is 0.
zanur::input::MouseButton button_of(std::uint8_t received) {
    switch (received) {
        case 1: return zanur::input::MouseButton::Middle;
        case 2: return zanur::input::MouseButton::Right;
        default: return zanur::input::MouseButton::Left;
    }
}

zanur::input::PointerAction action_of(vexo::messages::PointerAction a) {
    switch (a) {
        case vexo::messages::PointerAction::Down: return zanur::input::PointerAction::Down;
        case vexo::messages::PointerAction::Up: return zanur::input::PointerAction::Up;
        default: return zanur::input::PointerAction::Move;
    }
}

InjectResult call_injector(zanur::input::InputInjector& injector, const vexo::messages::InputEvent& event) {
    using namespace vexo::messages;
    if (const auto* p = std::get_if<vexo::messages::PointerInput>(&event)) {
        zanur::input::PointerInput args;
        args.x = p->x;
        args.y = p->y;
        args.screen = p->screen;
        args.action = action_of(p->action);
        args.button = button_of(p->button);
        return injector.move_pointer(args);
    }
    if (const auto* s = std::get_if<ScrollInput>(&event)) return injector.scroll(s->dx, s->dy);
    if (const auto* k = std::get_if<KeyInput>(&event)) return injector.key(k->key, k->down);
    if (const auto* sp = std::get_if<SpecialInput>(&event)) {
        // Done or not done: both are a success here.
        auto r = injector.special_action(special_key(sp->key));
        if (!r) return err(r.error());
        return {};
    }
    return {};
}

}  // namespace

zanur::input::SpecialKey special_key(vexo::messages::SpecialKey key) {
    return static_cast<zanur::input::SpecialKey>(static_cast<std::uint8_t>(key));
}

std::size_t screen_count(std::size_t listed) { return listed == 0 ? 1 : std::min<std::size_t>(listed, 16); }

InjectResult inject_event(InputContext& c, const vexo::messages::InputEvent& event, std::size_t screen_count) {
    using namespace vexo::messages;
    if (c.suspended.load()) return {};
    // Only pointer, scroll, key and special events are input; the overlay kinds stamp nothing.
    const bool injectable = std::holds_alternative<vexo::messages::PointerInput>(event) ||
                            std::holds_alternative<ScrollInput>(event) || std::holds_alternative<KeyInput>(event) ||
                            std::holds_alternative<SpecialInput>(event);
    if (!injectable) return {};
    std::lock_guard g(c.input_lock);
    stamp(c);
    if (const auto* p = std::get_if<vexo::messages::PointerInput>(&event); p && p->screen >= screen_count) return {};
    InjectResult result = c.injector ? call_injector(*c.injector, event) : InjectResult{};
    // Stamped again so that the echo window starts when the injection ended.
    stamp(c);
    return result;
}

Result<bool, platform::PlatformError> inject_special(InputContext& c, zanur::input::SpecialKey key) {
    if (c.suspended.load()) return true;
    std::lock_guard g(c.input_lock);
    stamp(c);
    Result<bool, platform::PlatformError> result = false;
    if (c.injector) result = c.injector->special_action(key);
    stamp(c);
    return result;
}

}  // namespace zanur::host::input

namespace zanur::host::input {

std::shared_ptr<InputContext> make_input_context(std::unique_ptr<zanur::input::InputInjector> injector,
                                                     std::shared_ptr<LocalOverlay> overlay) {
    auto c = std::make_shared<InputContext>();
    if (overlay) {
        c->overlay_present = true;
        c->can_block_input = overlay->can_block_input();
        c->can_draw = overlay->has_overlay();
    }
    c->can_ctrl_alt_del = injector && injector->runs_as_local_system();
    c->injector = std::move(injector);
    c->overlay = std::move(overlay);
    return c;
}

}  // namespace zanur::host::input
