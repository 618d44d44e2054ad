#include "vexo/messages/participants.hpp"

#include <array>

namespace zanur::vexo::messages {

namespace json = boost::json;
namespace p = participants;

namespace {

constexpr std::string_view kBad = "participants invalide";

constexpr std::array<std::string_view, 2> kRoles = {"controller", "viewer"};
constexpr std::array<std::string_view, 3> kReasons = {"local", "host", "paused"};
constexpr std::array<std::string_view, 5> kNotices = {"join_request", "joined", "left", "control_denied",
                                                      "join_closed"};
constexpr std::array<std::string_view, 3> kAnswers = {"deny", "view", "control"};

template <class E, std::size_t N>
std::optional<E> lookup(const std::array<std::string_view, N>& names, const json::value* v) {
    auto s = as_string(v);
    if (!s) return std::nullopt;
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == *s) return static_cast<E>(i);
    return std::nullopt;
}

template <std::size_t N, class E>
std::string_view name_of(const std::array<std::string_view, N>& names, E e) {
    return names[static_cast<std::size_t>(e) % N];
}

bool is_id(std::string_view s) { return !s.empty() && s.size() <= 64; }


// Reading helpers that throw nothing: each returns nullopt on a fault.
std::optional<std::string> string_at_most(const json::object& o, std::string_view key, std::size_t max) {
    auto s = as_string(member(o, key));
    if (!s || s->size() > max) return std::nullopt;
    return std::string(*s);
}

std::optional<p::Roster> read_roster(const json::object& o) {
    p::Roster r;
    auto role = lookup<ParticipantRole>(kRoles, member(o, "role"));
    if (!role) return std::nullopt;
    r.role = *role;
    const json::value* c = member(o, "controller");
    if (!c) return std::nullopt;
    if (!c->is_null()) {
        auto id = take_participant_id(o, "controller");
        if (!id) return std::nullopt;
        r.controller = std::move(*id);
    }
    const json::value* peers = member(o, "peers");
    if (!peers || !peers->is_array() || peers->get_array().size() > roster_max_peers) return std::nullopt;
    for (const json::value& e : peers->get_array()) {
        if (!e.is_object()) return std::nullopt;
        const json::object& po = e.get_object();
        Peer peer;
        auto id = take_participant_id(po, "id");
        auto name = string_at_most(po, "name", 128);
        auto prole = lookup<ParticipantRole>(kRoles, member(po, "role"));
        auto since = as_signed(member(po, "since"));
        if (!id || !name || !prole || !since) return std::nullopt;
        r.peers.push_back(Peer{std::move(*id), std::move(*name), *prole, *since});
    }
    auto you = take_participant_id(o, "you");
    if (!you) return std::nullopt;
    r.you = std::move(*you);
    return r;
}

std::optional<ParticipantsMessage> read_kind(std::string_view t, const json::object& o) {
    auto id_of = [&](std::string_view key) -> std::optional<std::string> {
        auto r = take_participant_id(o, key);
        if (!r) return std::nullopt;
        return std::move(*r);
    };
    if (t == "roster") {
        if (auto r = read_roster(o)) return ParticipantsMessage{std::move(*r)};
        return std::nullopt;
    }
    if (t == "control_request") {
        if (auto id = id_of("from")) return ParticipantsMessage{p::ControlRequest{std::move(*id)}};
        return std::nullopt;
    }
    if (t == "grant" || t == "deny") {
        auto id = id_of("to");
        if (!id) return std::nullopt;
        if (t == "grant") return ParticipantsMessage{p::Grant{std::move(*id)}};
        return ParticipantsMessage{p::Deny{std::move(*id)}};
    }
    if (t == "kick") {
        if (auto id = id_of("id")) return ParticipantsMessage{p::Kick{std::move(*id)}};
        return std::nullopt;
    }
    if (t == "input_suspended") {
        auto on = as_bool(member(o, "on"));
        auto reason = lookup<SuspendReason>(kReasons, member(o, "reason"));
        if (!on || !reason) return std::nullopt;
        return ParticipantsMessage{p::InputSuspended{*on, *reason}};
    }
    if (t == "notice") {
        auto name = string_at_most(o, "name", 128);
        auto id = string_at_most(o, "id", 64);
        auto kind = lookup<NoticeKind>(kNotices, member(o, "k"));
        if (!name || !id || !kind) return std::nullopt;
        return ParticipantsMessage{p::Notice{*kind, std::move(*id), std::move(*name)}};
    }
    if (t == "join_answer") {
        if (auto a = lookup<JoinAnswerKind>(kAnswers, member(o, "answer"))) return ParticipantsMessage{p::JoinAnswer{*a}};
        return std::nullopt;
    }
    if (t == "request_control") return ParticipantsMessage{p::RequestControl{}};
    if (t == "release") return ParticipantsMessage{p::Release{}};
    return std::nullopt;
}

constexpr std::array<std::string_view, 10> kKinds = {"roster", "control_request", "input_suspended", "notice",
                                                     "request_control", "grant", "deny", "release", "kick",
                                                     "join_answer"};

}  // namespace

Result<std::string, VexoError> take_participant_id(const json::object& object, std::string_view key) {
    auto s = as_string(member(object, key));
    if (!s || !is_id(*s)) return err(VexoError::protocol(kBad));
    return std::string(*s);
}

Result<std::optional<ParticipantsMessage>, VexoError> decode_participants(std::span<const std::uint8_t> payload) {
    using R = Result<std::optional<ParticipantsMessage>, VexoError>;
    if (payload.size() > participants_max_payload) return err(VexoError::protocol(kBad));
    auto parsed = parse_json_object(payload);
    if (!parsed) return err(parsed.error());
    auto t = as_string(member(*parsed, "t"));
    if (!t) return err(VexoError::protocol(kBad));
    bool known = false;
    for (auto k : kKinds) known = known || k == *t;
    if (!known) return R(std::optional<ParticipantsMessage>{});
    auto m = read_kind(*t, *parsed);
    if (!m) return err(VexoError::protocol(kBad));
    return R(std::move(m));
}

Result<Bytes, VexoError> encode_participants(const ParticipantsMessage& message) {
    JsonWriter w;
    bool valid = true;
    w.begin_object();
    std::visit(
        [&](const auto& m) {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, p::Roster>) {
                valid = is_id(m.you) && (!m.controller || is_id(*m.controller)) && m.peers.size() <= roster_max_peers;
                w.key("t").string("roster").key("you").string(m.you).key("role").string(name_of(kRoles, m.role));
                w.key("controller");
                if (m.controller) w.string(*m.controller);
                else w.null();
                w.key("peers").begin_array();
                for (const Peer& peer : m.peers) {
                    valid = valid && is_id(peer.id) && peer.name.size() <= 128;
                    w.begin_object().key("id").string(peer.id).key("name").string(peer.name);
                    w.key("role").string(name_of(kRoles, peer.role)).key("since").i64(peer.since).end_object();
                }
                w.end_array();
            } else if constexpr (std::is_same_v<T, p::ControlRequest>) {
                valid = is_id(m.from);
                w.key("t").string("control_request").key("from").string(m.from);
            } else if constexpr (std::is_same_v<T, p::InputSuspended>) {
                w.key("t").string("input_suspended").key("on").boolean(m.on);
                w.key("reason").string(name_of(kReasons, m.reason));
            } else if constexpr (std::is_same_v<T, p::Notice>) {
                valid = m.id.size() <= 64 && m.name.size() <= 128;
                w.key("t").string("notice").key("k").string(name_of(kNotices, m.kind));
                w.key("id").string(m.id).key("name").string(m.name);
            } else if constexpr (std::is_same_v<T, p::RequestControl>) {
                w.key("t").string("request_control");
            } else if constexpr (std::is_same_v<T, p::Grant>) {
                valid = is_id(m.to);
                w.key("t").string("grant").key("to").string(m.to);
            } else if constexpr (std::is_same_v<T, p::Deny>) {
                valid = is_id(m.to);
                w.key("t").string("deny").key("to").string(m.to);
            } else if constexpr (std::is_same_v<T, p::Release>) {
                w.key("t").string("release");
            } else if constexpr (std::is_same_v<T, p::Kick>) {
                valid = is_id(m.id);
                w.key("t").string("kick").key("id").string(m.id);
            } else {
                w.key("t").string("join_answer").key("answer").string(name_of(kAnswers, m.answer));
            }
        },
        message);
    w.end_object();
    if (!valid) return err(VexoError::protocol(kBad));
    auto out = std::move(w).finish();
    if (out && out->size() > participants_max_payload) return err(VexoError::protocol(kBad));
    return out;
}

}  // namespace zanur::vexo::messages
