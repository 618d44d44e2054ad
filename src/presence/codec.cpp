#include "presence/codec.hpp"

#include <array>

#include "presence/canonical_json.hpp"
#include "presence/record_fields.hpp"
#include "presence/wol_text.hpp"

namespace zanur::presence {

using canonical_json::Object;
using canonical_json::Value;

namespace {

constexpr std::array<std::string_view, std::variant_size_v<Message>> kinds = {
    "welcome",     "hello",          "presence",   "presence_ack", "connect_request", "connect_ready",
    "connect_failed", "accept_path", "busy",       "addresses",    "relay_allocate",  "relay_grant",
    "bye",         "ping",           "pong",       "error",        "wol_info",        "wol_wake",
    "temp_code_request", "temp_code", "temp_code_revoke",
};

// Candidate lists are bounded, and port 0 names no reachable candidate.
bool addrs_ok(const std::vector<Addr>& addrs, std::size_t max) {
    if (addrs.size() > max) return false;
    for (const Addr& a : addrs)
        if (a.port == 0) return false;
    return true;
}

struct Checks {
    bool operator()(const Hello& m) const { return addrs_ok(m.addrs, 16); }
    bool operator()(const Presence& m) const { return addrs_ok(m.addrs, 16); }
    bool operator()(const ConnectRequest& m) const { return addrs_ok(m.addrs, 16); }
    bool operator()(const ConnectReady& m) const { return addrs_ok(m.addrs, 16); }
    bool operator()(const AcceptPath& m) const { return addrs_ok(m.addrs, 16); }
    bool operator()(const Addresses& m) const { return addrs_ok(m.addrs, 32); }
    bool operator()(const RelayGrant& m) const {
        return m.token.size() <= 512 && !m.relays.empty() && m.relays.size() <= 4;
    }
    bool operator()(const WolInfo& m) const {
        if (m.ifaces.size() > 4) return false;
        for (const WolIface& i : m.ifaces) {
            if (!is_private_network_text(i.net)) return false;
            if (i.mac && !is_mac_text(*i.mac)) return false;
        }
        return true;
    }
    bool operator()(const WolWake& m) const {
        if (!is_order_id_text(m.order_id)) return false;
        if (m.macs.empty() || m.macs.size() > 8) return false;
        for (const std::string& mac : m.macs)
            if (!is_mac_text(mac)) return false;
        return true;
    }
    template <class Other>
    bool operator()(const Other&) const {
        return true;
    }
};

template <std::size_t I>
bool decode_kind(std::size_t index, const Object& obj, Message& out) {
    if constexpr (I < std::variant_size_v<Message>) {
        if (index != I) return decode_kind<I + 1>(index, obj, out);
        std::variant_alternative_t<I, Message> record{};
        fields::Reader reader(obj);
        fields::describe(reader, record);
        if (!reader.ok()) return false;
        out = std::move(record);
        return true;
    } else {
        return false;
    }
}

}  // namespace

std::span<const std::string_view> kind_names() { return kinds; }

std::string_view kind_name(const Message& message) { return kinds[message.index()]; }

std::string_view proto_error_text(PresenceProtoError e) {
    switch (e) {
        case PresenceProtoError::Malformed: return "malformed";
        case PresenceProtoError::Unsupported: return "unsupported";
        case PresenceProtoError::BadSignature: return "bad signature";
    }
    return "malformed";
}

Object to_json_object(const Message& message) {
    Object obj;
    obj.set("t", Value(kind_name(message)));
    std::visit(
        [&obj](const auto& record) {
            fields::Writer writer(obj);
            fields::describe(writer, const_cast<std::decay_t<decltype(record)>&>(record));
        },
        message);
    return obj;
}

Result<std::string, PresenceProtoError> to_canonical_json(const Message& message) {
    std::string out;
    if (!canonical_json::write(Value(to_json_object(message)), out)) return err(PresenceProtoError::Malformed);
    return out;
}

Result<ParsedMessage, PresenceProtoError> parse_message(std::string_view text) {
    if (text.size() > max_message_bytes) return err(PresenceProtoError::Malformed);
    auto parsed = canonical_json::parse(text);
    if (!parsed) return err(PresenceProtoError::Malformed);
    Object* obj = parsed->as_object();
    if (!obj) return err(PresenceProtoError::Malformed);
    const Value* t = obj->find("t");
    if (!t || !t->is_string()) return err(PresenceProtoError::Malformed);
    std::size_t index = kinds.size();
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        if (kinds[i] == *t->as_string()) {
            index = i;
            break;
        }
    }
    if (index == kinds.size()) return err(PresenceProtoError::Unsupported);
    // No record has a field named "t", so the record reader passes over it.
    Message message;
    if (!decode_kind<0>(index, *obj, message)) return err(PresenceProtoError::Malformed);
    if (!std::visit(Checks{}, message)) return err(PresenceProtoError::Malformed);
    return ParsedMessage{std::move(message), std::move(*obj)};
}

}  // namespace zanur::presence
