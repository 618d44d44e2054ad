#include "vexo/messages/display_msg.hpp"

#include <algorithm>

#include "common/text.hpp"
#include "vexo/messages/json.hpp"

namespace zanur::vexo::messages::display_msg {

namespace json = boost::json;
using messages::as_bool;
using messages::as_string;
using messages::as_unsigned;
using messages::is_absent_or_null;
using messages::JsonWriter;
using messages::member;

namespace {

std::optional<std::uint32_t> integer_between(const json::value* v, std::uint64_t lo, std::uint64_t hi) {
    auto n = as_unsigned(v);
    if (!n || *n < lo || *n > hi) return std::nullopt;
    return static_cast<std::uint32_t>(*n);
}

std::size_t utf16_units(std::string_view s) {
    std::size_t n = 0;
    for (char ch : s) {
        const auto b = static_cast<std::uint8_t>(ch);
        if ((b & 0xC0) != 0x80) ++n;   // one unit per scalar...
        if (b >= 0xF0) ++n;            // ...and a second for those above U+FFFF
    }
    return n;
}

std::string_view op_name(VdisplayOp op) { return op == VdisplayOp::Add ? "add" : "remove"; }

}  // namespace

std::optional<DisplayMatch> parse_match(std::string_view text) {
    if (text == "nearest") return DisplayMatch::Nearest;
    if (text == "fit") return DisplayMatch::Fit;
    return std::nullopt;
}

DisplayRequest decode_display_request(const json::value& value, std::size_t screens_known) {
    if (value.is_string()) {
        if (value.get_string() == "restore") return display::Restore{};
        return display::Invalid{};
    }
    if (!value.is_object()) return display::Invalid{};
    const json::object& o = value.get_object();
    const std::size_t count = std::clamp<std::size_t>(screens_known, 1, max_screens);
    display::Set set;
    if (const json::value* s = member(o, "screen"); !is_absent_or_null(s)) {
        auto n = as_unsigned(s);
        if (!n) return display::Invalid{};
        if (*n >= count) return display::Invalid{};
        set.screen = static_cast<std::uint32_t>(*n);
    }
    auto width = integer_between(member(o, "width"), min_mode_side, max_mode_side);
    if (!width) return display::Invalid{};
    auto height = integer_between(member(o, "height"), min_mode_side, max_mode_side);
    if (!height) return display::Invalid{};
    set.width = *width;
    set.height = *height;
    if (const json::value* m = member(o, "match"); !is_absent_or_null(m)) {
        auto text = as_string(m);
        auto match = text ? parse_match(*text) : std::nullopt;
        if (!match) return display::Invalid{};
        set.match = *match;
    }
    return set;
}

DisplayResult display_error(std::string_view text) {
    DisplayResult r;
    r.error = std::string(text);
    return r;
}

Result<Bytes, VexoError> encode_display_reply(const DisplayResult& r) {
    JsonWriter w;
    w.begin_object().key("display").begin_object();
    w.key("ok").boolean(r.ok);
    if (r.screen) w.key("screen").u64(*r.screen);
    if (r.width) w.key("width").u64(*r.width);
    if (r.height) w.key("height").u64(*r.height);
    if (r.restored) w.key("restored").boolean(true);
    if (r.error) w.key("error").string(*r.error);
    w.end_object().end_object();
    return std::move(w).finish();
}

bool is_valid_vdisplay_mode(std::uint32_t width, std::uint32_t height, std::uint32_t refresh) {
    return width >= 480 && width <= 4096 && height >= 480 && height <= 4096 &&
           std::uint64_t{width} * height <= 8'847'360 && refresh >= 24 && refresh <= 144;
}

VdisplayRequest decode_vdisplay(const json::value& value) {
    if (!value.is_object()) return vdisplay::Invalid{};
    const json::object& o = value.get_object();
    const auto op = as_string(member(o, "op"));
    if (op == "remove") {
        const json::value* id = member(o, "id");
        if (is_absent_or_null(id)) return vdisplay::Remove{};
        if (auto n = integer_between(id, 1, 0xFFFF'FFFFu)) return vdisplay::Remove{*n};
        return vdisplay::Invalid{VdisplayOp::Remove};
    }
    if (op != "add") return vdisplay::Invalid{};
    const vdisplay::Invalid invalid{VdisplayOp::Add};
    vdisplay::Add add;
    auto width = integer_between(member(o, "width"), 480, 4096);
    auto height = integer_between(member(o, "height"), 480, 4096);
    if (!width || !height) return invalid;
    add.width = *width;
    add.height = *height;
    if (const json::value* r = member(o, "refresh"); !is_absent_or_null(r)) {
        auto n = integer_between(r, 24, 144);
        if (!n) return invalid;
        add.refresh = *n;
    }
    if (const json::value* r = member(o, "replace"); !is_absent_or_null(r)) {
        auto b = as_bool(r);
        if (!b) return invalid;
        add.replace = *b;
    }
    if (std::uint64_t{add.width} * add.height > 8'847'360) return invalid;
    return add;
}

VdisplayResult vdisplay_ok(std::vector<VdisplayInfo> displays) {
    VdisplayResult r;
    r.ok = true;
    r.displays = std::move(displays);
    return r;
}

VdisplayResult vdisplay_result(VdisplayOp op, std::string_view error, std::vector<VdisplayInfo> displays) {
    VdisplayResult r;
    r.op = op;
    r.error = std::string(error);
    r.displays = std::move(displays);
    return r;
}

Result<Bytes, VexoError> encode_vdisplay_reply(const VdisplayResult& r) {
    JsonWriter w;
    w.begin_object().key("vdisplay").begin_object();
    w.key("ok").boolean(r.ok);
    if (r.op != VdisplayOp::None) w.key("op").string(op_name(r.op));
    if (r.id) w.key("id").u64(*r.id);
    if (r.error) w.key("error").string(*r.error);
    w.key("displays").begin_array();
    for (const VdisplayInfo& d : r.displays) {
        w.begin_object().key("id").u64(d.id).key("width").u64(d.width).key("height").u64(d.height);
        w.key("refresh").u64(d.refresh).key("replace").boolean(d.replace).key("auto").boolean(d.automatic);
        w.end_object();
    }
    w.end_array();
    w.end_object().end_object();
    return std::move(w).finish();
}

PrivacyRequest decode_privacy_request(const json::value& value) {
    if (value.is_string() && value.get_string() == "off") return privacy::Off{};
    if (!value.is_object()) return privacy::Invalid{};
    const json::object& o = value.get_object();
    if (!messages::is_true(member(o, "on"))) return privacy::Invalid{};
    privacy::On on;
    if (const json::value* b = member(o, "blockInput"); !is_absent_or_null(b)) {
        auto flag = as_bool(b);
        if (!flag) return privacy::Invalid{};
        on.block_input = *flag;
    }
    if (const json::value* m = member(o, "message"); !is_absent_or_null(m)) {
        auto text = as_string(m);
        if (!text || utf16_units(*text) > max_privacy_message_units) return privacy::Invalid{};
        const std::string_view trimmed = text::trim_whitespace(*text);
        if (!trimmed.empty()) on.message = std::string(trimmed);
    }
    return on;
}

PrivacyResult privacy_error(std::string_view text, bool on) {
    PrivacyResult r;
    r.error = std::string(text);
    r.on = on;
    return r;
}

Result<Bytes, VexoError> encode_privacy_reply(const PrivacyResult& r) {
    JsonWriter w;
    w.begin_object().key("privacy").begin_object();
    w.key("ok").boolean(r.ok).key("on").boolean(r.on);
    if (r.on && r.block_input) w.key("blockInput").boolean(true);
    if (r.reason) w.key("reason").string(*r.reason);
    if (r.error) w.key("error").string(*r.error);
    w.end_object().end_object();
    return std::move(w).finish();
}

Result<Bytes, VexoError> encode_screens(std::span<const ScreenEntry> screens) {
    JsonWriter w;
    w.begin_object().key("screens").begin_array();
    for (const ScreenEntry& s : screens.first(std::min(screens.size(), max_screens))) {
        w.begin_object();
        w.key("x").f64(s.x).key("y").f64(s.y).key("w").f64(s.w).key("h").f64(s.h);
        w.key("pw").u64(s.pw).key("ph").u64(s.ph).key("scale").f64(s.scale).key("primary").boolean(s.primary);
        w.end_object();
    }
    w.end_array().end_object();
    return std::move(w).finish();
}

}  // namespace zanur::vexo::messages::display_msg
