// Feeds one input to every decoder of controller messages and checks what must hold for
// anything they accept. Shared by the robustness unit test and the libFuzzer target; a
// broken property aborts.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "common/text.hpp"
#include "vexo/messages/binary_messages.hpp"
#include "vexo/messages/chat.hpp"
#include "vexo/messages/control.hpp"
#include "vexo/messages/display_msg.hpp"
#include "vexo/messages/exec.hpp"
#include "vexo/messages/file_paths.hpp"
#include "vexo/messages/files.hpp"
#include "vexo/messages/input.hpp"
#include "vexo/messages/json.hpp"
#include "vexo/messages/participants.hpp"
#include "vexo/messages/rtc_signal.hpp"
#include "vexo/channel/wire.hpp"

namespace zanur::vexo::fuzzing {

inline void require(bool property) {
    if (!property) std::abort();
}

inline bool finite_only(const boost::json::value& v) {
    if (v.is_double()) return std::isfinite(v.get_double());
    if (v.is_array()) {
        for (const auto& e : v.get_array())
            if (!finite_only(e)) return false;
    }
    if (v.is_object()) {
        for (const auto& m : v.get_object())
            if (!finite_only(m.value())) return false;
    }
    return true;
}

// Equal values, floats within a few units in the last place: the reader of Boost 1.81
// does not always round decimal exponents correctly, so a float can come back one unit off.
inline bool same_value(const boost::json::value& a, const boost::json::value& b) {
    if (a.is_double() && b.is_double()) {
        const double x = a.get_double(), y = b.get_double();
        return x == y || std::fabs(x - y) <= std::fabs(x) * 1e-15;
    }
    if (a.kind() != b.kind()) return false;
    if (a.is_array()) {
        const auto &p = a.get_array(), &q = b.get_array();
        if (p.size() != q.size()) return false;
        for (std::size_t i = 0; i < p.size(); ++i)
            if (!same_value(p[i], q[i])) return false;
        return true;
    }
    if (a.is_object()) {
        const auto &p = a.get_object(), &q = b.get_object();
        if (p.size() != q.size()) return false;
        for (const auto& m : p) {
            const auto* other = q.if_contains(m.key());
            if (!other || !same_value(m.value(), *other)) return false;
        }
        return true;
    }
    return a == b;
}

// A path the rules accept names nothing outside the tree: no empty, "." or ".." segment,
// no separator or colon inside a segment (but the drive), and it rebuilds to itself.
inline void check_accepted_path(std::string_view path, bool drives) {
    auto r = messages::files::check_path(path, drives);
    if (!r) return;
    std::string rebuilt;
    for (std::size_t i = 0; i < r->size(); ++i) {
        const std::string_view s = (*r)[i];
        const bool drive = drives && i == 0 && s.size() == 2 && s[1] == ':';
        require(drive || messages::files::is_valid_segment(s));
        require(!s.empty() && s != "." && s != "..");
        require(s.find('/') == std::string_view::npos && s.find('\\') == std::string_view::npos);
        require(drive || s.find(':') == std::string_view::npos);
        require(s.find('\0') == std::string_view::npos);
        rebuilt += "/";
        rebuilt += s;
    }
    require((rebuilt.empty() ? std::string("/") : rebuilt) == path);
    require(r->size() <= messages::files::max_path_segments && path.size() <= messages::files::max_path_bytes);
}

inline void exercise_json_members(const boost::json::value& v) {
    (void)messages::exec::decode_request(v);
    for (std::size_t screens : {0u, 1u, 3u, 40u}) {
        auto d = messages::display_msg::decode_display_request(v, screens);
        if (auto* set = std::get_if<messages::display_msg::display::Set>(&d)) {
            require(set->screen < std::max<std::size_t>(1, std::min<std::size_t>(screens, 16)));
            require(set->width >= 64 && set->width <= 16384 && set->height >= 64 && set->height <= 16384);
        }
    }
    auto vd = messages::display_msg::decode_vdisplay(v);
    if (auto* add = std::get_if<messages::display_msg::vdisplay::Add>(&vd))
        require(messages::display_msg::is_valid_vdisplay_mode(add->width, add->height, add->refresh));
    auto p = messages::display_msg::decode_privacy_request(v);
    if (auto* on = std::get_if<messages::display_msg::privacy::On>(&p)) require(!on->message || !on->message->empty());
}

inline void exercise(std::span<const std::uint8_t> data) {
    using namespace messages;
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());

    if (auto object = parse_json_object(data)) {
        // What the reader accepts, the writer writes back to the same value.
        const boost::json::value whole(*object);
        JsonWriter w;
        w.value(whole);
        auto written = std::move(w).finish();
        require(written.ok());
        auto again = parse_json_object(*written);
        require(again.ok());
        if (finite_only(whole)) require(same_value(boost::json::value(*again), whole));
        exercise_json_members(whole);
        for (const auto& m : *object) exercise_json_members(m.value());
    }

    if (auto control = decode_control(data)) {
        for (const auto* raw : {&control->display, &control->exec, &control->privacy, &control->vdisplay})
            if (*raw) exercise_json_members(**raw);
    }

    if (auto input = decode_input(data)) {
        if (auto* p = std::get_if<PointerInput>(&*input))
            require(p->x >= 0 && p->x <= 1 && p->y >= 0 && p->y <= 1 && p->button < 8 && p->screen < 16);
        if (auto* s = std::get_if<ScrollInput>(&*input))
            require(std::isfinite(s->dx) && std::fabs(s->dx) <= scroll_limit && std::isfinite(s->dy));
        if (auto* k = std::get_if<KeyInput>(&*input)) require(k->key < key_code_limit);
    }
    for (std::uint8_t code : {21, 22, 23}) {
        auto o = decode_overlay_input(code, data);
        if (o) require(data.size() <= overlay_max_payload);
    }

    for (std::uint8_t code = 63; code <= 70; ++code) {
        auto r = messages::files::decode_request(code, data);
        if (!r) continue;
        std::visit(
            [&](const auto& q) {
                using T = std::decay_t<decltype(q)>;
                if constexpr (requires { q.path; }) {
                    check_accepted_path(q.path, false);
                    check_accepted_path(q.path, true);
                }
                if constexpr (std::is_same_v<T, messages::files::request::Read>)
                    require(q.length >= 1 && q.length <= messages::files::max_read_length && q.offset <= messages::files::max_file_offset);
                if constexpr (std::is_same_v<T, messages::files::request::Write>)
                    require(q.size <= messages::files::max_file_offset && (!q.resume_from || *q.resume_from <= messages::files::max_file_offset));
            },
            *r);
    }
    check_accepted_path(text, false);
    check_accepted_path(text, true);
    (void)messages::files::is_upload_temp_name(text);
    (void)messages::files::decode_write_data(data);

    if (auto chat = decode_chat(data); chat && chat->has_value()) {
        auto encoded = encode_chat(**chat);
        if (encoded) {
            auto back = decode_chat(*encoded);
            require(back && back->has_value() && **back == **chat);
        }
    }
    if (auto part = decode_participants(data); part && part->has_value()) {
        auto encoded = encode_participants(**part);
        if (encoded) {
            auto back = decode_participants(*encoded);
            require(back && back->has_value() && **back == **part);
        }
    }
    if (auto sig = rtc_signal::decode(data); sig && sig->has_value()) {
        auto encoded = rtc_signal::encode(**sig);
        if (encoded) {
            auto back = rtc_signal::decode(*encoded);
            require(back && back->has_value() && **back == **sig);
        }
    }

    if (auto clip = decode_clipboard(data)) require(text::is_utf8(*clip));
    if (auto ticket = decode_rating_ticket(data)) require(ticket->size() == data.size());
    if (auto mic = decode_mic_audio(data)) require(mic->data.size() + sound_header_size == data.size());
    (void)decode_u32(data);

    channel::FrameReader reader;
    reader.max_payload = 64;
    reader.append(data);
    for (int i = 0; i < 64; ++i) {
        auto frame = channel::decode_frame(reader);
        if (!frame || !frame->has_value()) break;
        require((*frame)->payload.size() <= reader.max_payload);
    }
}

}  // namespace zanur::vexo::fuzzing
