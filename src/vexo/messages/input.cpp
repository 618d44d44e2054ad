#include "vexo/messages/input.hpp"

#include <cmath>
#include <string_view>

#include "vexo/messages/json.hpp"
#include "vexo/messages/message_code.hpp"

namespace zanur::vexo::messages {

namespace json = boost::json;

namespace {

constexpr std::string_view kUnknownType = "type d'entrée inconnu";
constexpr std::string_view kUnknownSpecial = "touche spéciale inconnue";
constexpr std::string_view kBadScroll = "défilement invalide";
constexpr std::string_view kBadKey = "touche invalide";
constexpr std::string_view kBadPointer = "pointeur invalide";

std::optional<double> scroll_amount(const json::value* v) {
    auto n = as_number(v);
    if (!n || !std::isfinite(*n) || std::fabs(*n) > scroll_limit) return std::nullopt;
    return *n;
}

std::optional<PointerAction> pointer_action(const json::value* v) {
    auto s = as_string(v);
    if (s == "move") return PointerAction::Move;
    if (s == "down") return PointerAction::Down;
    if (s == "up") return PointerAction::Up;
    return std::nullopt;
}

std::optional<DrawTool> draw_tool(const json::value* v) {
    auto s = as_string(v);
    if (s == "arrow") return DrawTool::Arrow;
    if (s == "circle") return DrawTool::Circle;
    if (s == "highlight") return DrawTool::Highlight;
    return std::nullopt;
}

Result<InputEvent, VexoError> fail(std::string_view text) { return err(VexoError::protocol(text)); }

}  // namespace

std::optional<double> is_unit_interval(const json::value* v) {
    auto n = as_number(v);
    if (!n || !(*n >= 0.0 && *n <= 1.0)) return std::nullopt;
    return *n + 0.0;   // turns -0 into 0
}

std::optional<std::uint8_t> screen_index(const json::value* v) {
    auto n = as_unsigned(v);
    if (!n || *n >= 16) return std::nullopt;
    return static_cast<std::uint8_t>(*n);
}

Result<InputEvent, VexoError> decode_input(std::span<const std::uint8_t> payload) {
    auto parsed = parse_json_object(payload);
    if (!parsed) return err(parsed.error());
    const json::object& o = *parsed;
    const auto type = as_string(member(o, "t"));
    if (type == "special") {
        auto name = as_string(member(o, "k"));
        auto key = name ? parse_special_key(*name) : std::nullopt;
        if (!key) return fail(kUnknownSpecial);
        return InputEvent{SpecialInput{*key}};
    }
    if (type == "scroll") {
        auto dx = scroll_amount(member(o, "dx"));
        auto dy = scroll_amount(member(o, "dy"));
        if (!dx || !dy) return fail(kBadScroll);
        return InputEvent{ScrollInput{*dx, *dy}};
    }
    if (type == "key") {
        auto id = as_unsigned(member(o, "id"));
        auto down = as_bool(member(o, "down"));
        if (!id || *id >= key_code_limit || !down) return fail(kBadKey);
        return InputEvent{KeyInput{*down, *id}};
    }
    if (type == "ptr") {
        auto action = pointer_action(member(o, "k"));
        auto x = is_unit_interval(member(o, "x"));
        auto y = is_unit_interval(member(o, "y"));
        auto button = as_unsigned(member(o, "b"));
        const json::value* s = member(o, "s");
        auto screen = s ? screen_index(s) : std::optional<std::uint8_t>(0);
        if (!action || !x || !y || !button || *button >= 8 || !screen) return fail(kBadPointer);
        return InputEvent{PointerInput{*action, static_cast<std::uint8_t>(*button), *screen, *x, *y}};
    }
    return fail(kUnknownType);
}

std::optional<InputEvent> decode_overlay_input(std::uint8_t code, std::span<const std::uint8_t> payload) {
    if (payload.size() > overlay_max_payload) return std::nullopt;
    if (code < code_byte(MessageCode::PointerOverlay) || code > code_byte(MessageCode::LocalInputBlock)) return std::nullopt;
    auto parsed = parse_json_object(payload);
    if (!parsed) return std::nullopt;
    const json::object& o = *parsed;
    switch (code) {
        case code_byte(MessageCode::PointerOverlay): {
            auto on = as_bool(member(o, "on"));
            auto screen = screen_index(member(o, "s"));
            if (!on || !screen) return std::nullopt;
            if (!*on) return InputEvent{RemotePointer{*screen, false, 0.0, 0.0}};
            auto x = is_unit_interval(member(o, "x"));
            auto y = is_unit_interval(member(o, "y"));
            if (!x || !y) return std::nullopt;
            return InputEvent{RemotePointer{*screen, true, *x, *y}};
        }
        case code_byte(MessageCode::Drawing): {
            auto op = as_string(member(o, "op"));
            if (op == "clear") return InputEvent{DrawClear{}};
            if (op != "add") return std::nullopt;
            auto screen = screen_index(member(o, "s"));
            auto tool = draw_tool(member(o, "k"));
            const json::value* p = member(o, "p");
            if (!screen || !tool || !p || !p->is_array() || p->get_array().size() != 4) return std::nullopt;
            double c[4];
            for (std::size_t i = 0; i < 4; ++i) {
                auto u = is_unit_interval(&p->get_array()[i]);
                if (!u) return std::nullopt;
                c[i] = *u;
            }
            return InputEvent{DrawShape{*screen, *tool, c[0], c[1], c[2], c[3]}};
        }
        default: {  // MessageCode::LocalInputBlock
            auto block = as_bool(member(o, "block"));
            auto black = as_bool(member(o, "black"));
            if (!block || !black) return std::nullopt;
            return InputEvent{LocalBlock{*block, *black}};
        }
    }
}

}  // namespace zanur::vexo::messages
