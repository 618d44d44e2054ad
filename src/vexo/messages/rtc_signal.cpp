#include "vexo/messages/rtc_signal.hpp"

#include <array>

#include "vexo/messages/json.hpp"

namespace zanur::vexo::messages::rtc_signal {

namespace json = boost::json;
using messages::as_string;
using messages::as_unsigned;
using messages::member;

namespace {

constexpr std::string_view kBad = "webrtc invalide";
constexpr std::array<std::string_view, 9> kReasons = {"unsupported", "busy", "sdp",      "ice", "dtls",
                                                      "timeout",     "lost", "protocol", "user"};
constexpr std::array<std::string_view, 7> kKinds = {"offer", "answer", "cand", "done", "use", "fail", "close"};

std::optional<std::string> text_between(const json::object& o, std::string_view key, std::size_t lo, std::size_t hi) {
    auto s = as_string(member(o, key));
    if (!s || s->size() < lo || s->size() > hi) return std::nullopt;
    return std::string(*s);
}

}  // namespace

RtcReason parse_reason(std::string_view text) {
    for (std::size_t i = 0; i < kReasons.size(); ++i)
        if (kReasons[i] == text) return static_cast<RtcReason>(i);
    return RtcReason::Protocol;
}

std::string_view reason_text(RtcReason reason) { return kReasons[static_cast<std::size_t>(reason) % kReasons.size()]; }

Result<std::optional<RtcSignal>, VexoError> decode(std::span<const std::uint8_t> body) {
    using R = Result<std::optional<RtcSignal>, VexoError>;
    const auto bad = VexoError::protocol(kBad);
    if (body.size() > max_message) return err(bad);
    auto parsed = messages::parse_json_object(body);
    if (!parsed) return err(parsed.error());
    const json::object& o = *parsed;
    const auto t = as_string(member(o, "t"));
    if (!t) return err(bad);
    std::size_t kind = kKinds.size();
    for (std::size_t i = 0; i < kKinds.size(); ++i)
        if (kKinds[i] == *t) kind = i;
    if (kind == kKinds.size()) return R(std::optional<RtcSignal>{});
    const auto id64 = as_unsigned(member(o, "id"));
    if (!id64 || *id64 == 0 || *id64 > max_id) return err(bad);
    const auto id = static_cast<std::uint32_t>(*id64);
    switch (kind) {
        case 0:
        case 1: {
            auto sdp = text_between(o, "sdp", 1, max_sdp);
            if (!sdp) return err(bad);
            if (kind == 0) return R(RtcSignal{Offer{id, std::move(*sdp)}});
            return R(RtcSignal{Answer{id, std::move(*sdp)}});
        }
        case 2: {
            auto c = text_between(o, "c", 1, max_candidate);
            if (!c) return err(bad);
            auto mid = text_between(o, "mid", 0, max_mid);
            if (!mid) return err(bad);
            return R(RtcSignal{Cand{id, std::move(*c), std::move(*mid)}});
        }
        case 3: return R(RtcSignal{Done{id}});
        case 4: return R(RtcSignal{Use{id}});
        default: {
            auto why = as_string(member(o, "why"));
            if (!why) return err(bad);
            if (kind == 5) return R(RtcSignal{Fail{id, parse_reason(*why)}});
            return R(RtcSignal{Close{id, parse_reason(*why)}});
        }
    }
}

Result<Bytes, VexoError> encode(const RtcSignal& signal) {
    const auto bad = VexoError::protocol(kBad);
    messages::JsonWriter w;
    bool valid = true;
    w.begin_object();
    std::visit(
        [&](const auto& s) {
            using T = std::decay_t<decltype(s)>;
            valid = s.id >= 1 && s.id <= max_id;
            if constexpr (std::is_same_v<T, Offer> || std::is_same_v<T, Answer>) {
                valid = valid && !s.sdp.empty() && s.sdp.size() <= max_sdp;
                w.key("t").string(std::is_same_v<T, Offer> ? "offer" : "answer").key("id").u64(s.id);
                w.key("sdp").string(s.sdp);
            } else if constexpr (std::is_same_v<T, Cand>) {
                valid = valid && !s.candidate.empty() && s.candidate.size() <= max_candidate && s.mid.size() <= max_mid;
                w.key("t").string("cand").key("id").u64(s.id).key("c").string(s.candidate).key("mid").string(s.mid);
            } else if constexpr (std::is_same_v<T, Done> || std::is_same_v<T, Use>) {
                w.key("t").string(std::is_same_v<T, Done> ? "done" : "use").key("id").u64(s.id);
            } else {
                w.key("t").string(std::is_same_v<T, Fail> ? "fail" : "close").key("id").u64(s.id);
                w.key("why").string(reason_text(s.reason));
            }
        },
        signal);
    w.end_object();
    if (!valid) return err(bad);
    auto out = std::move(w).finish();
    if (out && out->size() > max_message) return err(bad);
    return out;
}

}  // namespace zanur::vexo::messages::rtc_signal
