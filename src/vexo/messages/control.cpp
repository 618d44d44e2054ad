#include "vexo/messages/control.hpp"

#include <array>
#include <utility>

namespace zanur::vexo::messages {

namespace json = boost::json;

namespace {

constexpr std::array<std::string_view, 4> kRecordNames = {"request", "accept", "deny", "stop"};
constexpr std::array<std::string_view, 6> kSpecialNames = {"ctrlAltDel", "taskManager", "controlPanel",
                                                           "lockScreen", "restart", "restartSafeMode"};

template <std::size_t N>
std::optional<std::size_t> index_of(const std::array<std::string_view, N>& names, std::string_view word) {
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == word) return i;
    return std::nullopt;
}

std::optional<LightenRequest> read_lighten(const json::value* v) {
    if (!v || !v->is_object()) return std::nullopt;
    const auto& o = v->get_object();
    LightenRequest r;
    // null or missing means false; any other non-boolean spoils the whole request.
    auto flag = [&](std::string_view key, bool& out) {
        const json::value* m = member(o, key);
        if (is_absent_or_null(m)) return true;
        if (!m->is_bool()) return false;
        out = m->get_bool();
        return true;
    };
    if (!flag("wallpaper", r.wallpaper) || !flag("animations", r.animations) || !flag("grayText", r.gray_text))
        return std::nullopt;
    return r;
}

std::optional<json::value> take(json::object& o, std::string_view key) {
    auto it = o.find(key);
    if (it == o.end()) return std::nullopt;
    json::value v = std::move(it->value());
    o.erase(it);
    return v;
}

bool is_app_token(std::string_view s) {
    if (s.empty() || s.size() > 32) return false;
    for (char c : s) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                        c == '-' || c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

bool is_resume_id(std::string_view s) {
    if (s.size() != 9) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

std::string_view record_action_name(RecordAction a) { return kRecordNames[static_cast<std::size_t>(a) & 3]; }

std::string_view special_key_name(SpecialKey k) {
    const auto i = static_cast<std::size_t>(k);
    return i < kSpecialNames.size() ? kSpecialNames[i] : std::string_view{};
}

std::optional<SpecialKey> parse_special_key(std::string_view name) {
    if (auto i = index_of(kSpecialNames, name)) return static_cast<SpecialKey>(*i);
    return std::nullopt;
}

Result<ControlMessage, VexoError> decode_control(std::span<const std::uint8_t> payload) {
    auto parsed = parse_json_object(payload);
    if (!parsed) return err(parsed.error());
    json::object& o = *parsed;
    ControlMessage m;

    if (const json::value* v = member(o, "cursor")) {
        if (is_true(v)) m.cursor = CursorMode::Plain;
        else if (as_string(v) == "z") m.cursor = CursorMode::Compressed;
    }
    if (auto s = as_string(member(o, "quality")))
        if (auto mode = parse_quality_mode(*s); mode != QualityMode::Absent) m.quality = mode;
    if (auto s = as_string(member(o, "frames"))) m.frames = std::string(*s);
    if (const json::value* v = member(o, "codecs"); v && v->is_array())
        for (const auto& e : v->get_array())
            if (e.is_string()) m.codecs.emplace_back(e.get_string());
    m.overlay = is_true(member(o, "overlay"));
    m.live_tiles = is_true(member(o, "liveTiles"));
    m.keyframe = is_true(member(o, "keyframe"));
    m.timing = is_true(member(o, "timing"));
    m.link_report = is_true(member(o, "linkReport"));
    m.lighten = read_lighten(member(o, "lighten"));
    if (const json::value* q = member(o, "quic")) {
        m.quic = QuicBindState::PresentWithoutBinding;
        if (q->is_object())
            if (auto text = as_string(member(q->get_object(), "bind")))
                if (auto bytes = base64_decode(*text)) {
                    m.quic = QuicBindState::PresentWithBinding;
                    m.quic_bind = std::move(*bytes);
                }
    }
    m.display = take(o, "display");
    m.exec = take(o, "exec");
    m.audio = as_bool(member(o, "audio"));
    m.mic = as_bool(member(o, "mic"));
    if (auto s = as_string(member(o, "record")))
        if (auto i = index_of(kRecordNames, *s)) m.record = static_cast<RecordAction>(*i);
    m.privacy = take(o, "privacy");
    m.vdisplay = take(o, "vdisplay");
    m.text_focus = as_bool(member(o, "textFocus"));
    m.sas = is_true(member(o, "sas"));
    return m;
}

Result<Bytes, VexoError> encode_session_info(const SessionDescription& d) {
    JsonWriter w;
    w.begin_object();
    w.key("encoder").string(d.encoder);
    w.key("codec").string("RGBA");
    w.key("proto").u64(2);
    w.key("caps").begin_array();
    for (const auto& c : d.caps) w.string(c);
    w.end_array();
    w.key("screens").u64(d.screens);
    if (d.lighten.wallpaper || d.lighten.animations || d.lighten.gray_text) {
        w.key("lighten").begin_array();
        if (d.lighten.wallpaper) w.string("wallpaper");
        if (d.lighten.animations) w.string("animations");
        if (d.lighten.gray_text) w.string("grayText");
        w.end_array();
    }
    if (!d.video.empty()) {
        w.key("video").begin_array();
        for (const auto& c : d.video) w.string(c);
        w.end_array();
    }
    if (!d.hostname.empty()) w.key("hostname").string(d.hostname);
    if (!d.os.empty()) w.key("os").string(d.os);
    if (d.app_name && is_app_token(*d.app_name) && is_app_token(d.app_version)) {
        w.key("app").begin_object();
        w.key("name").string(*d.app_name);
        w.key("version").string(d.app_version);
        w.end_object();
    }
    if (d.resume_id && is_resume_id(*d.resume_id)) {
        w.key("resume").begin_object();
        w.key("id").string(*d.resume_id);
        w.key("window_s").u64(d.resume_window_s);
        w.end_object();
    }
    w.end_object();
    return std::move(w).finish();
}

Result<Bytes, VexoError> encode_link_report(const LinkReport& r) {
    JsonWriter w;
    w.begin_object().key("link").begin_object();
    w.key("level").u64(r.level);
    w.key("fps").u64(r.fps);
    w.key("width").u64(r.width);
    w.key("target").u64(r.target);
    if (r.delivered) w.key("delivered").u64(*r.delivered);
    w.key("queue").u64(r.queue);
    w.key("congested").boolean(r.congested);
    if (r.jpeg) w.key("jpeg").u64(*r.jpeg);
    if (r.cap) w.key("cap").u64(*r.cap);
    w.end_object().end_object();
    return std::move(w).finish();
}

Result<Bytes, VexoError> encode_record_state(RecordAction a) {
    JsonWriter w;
    w.begin_object().key("record").string(record_action_name(a)).end_object();
    return std::move(w).finish();
}

Result<Bytes, VexoError> encode_special_result(SpecialKey k, bool ok) {
    JsonWriter w;
    w.begin_object().key("special").begin_object();
    w.key("key").string(special_key_name(k));
    w.key("ok").boolean(ok);
    w.end_object().end_object();
    return std::move(w).finish();
}

Result<Bytes, VexoError> encode_quic_bind(std::optional<std::span<const std::uint8_t>> bind) {
    JsonWriter w;
    w.begin_object().key("quic").begin_object().key("bind");
    if (bind) w.string(base64_encode(*bind));
    else w.null();
    w.end_object().end_object();
    return std::move(w).finish();
}

Result<Bytes, VexoError> encode_text_field(bool focused) {
    JsonWriter w;
    w.begin_object().key("textField").boolean(focused).end_object();
    return std::move(w).finish();
}

}  // namespace zanur::vexo::messages
