#include "rendezvous/identity.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "common/text.hpp"
#include "presence/base64url.hpp"
#include "presence/identifiers.hpp"

namespace zanur::rendezvous {

std::string identity_to_json(const DeviceIdentity& identity) {
    std::string out = "{\"seed\":";
    text::append_json_string(out, presence::base64url_encode(identity.seed));
    out += ",\"device_id\":";
    text::append_json_string(out, identity.device_id);
    out += ",\"short_id\":";
    text::append_json_string(out, identity.short_id);
    out += '}';
    return out;
}

std::optional<DeviceIdentity> identity_from_json(std::string_view text) {
    boost::system::error_code ec;
    const boost::json::value value = boost::json::parse(text, ec);
    if (ec || !value.is_object()) return std::nullopt;
    const auto& object = value.get_object();
    auto string_member = [&](std::string_view key) -> std::optional<std::string_view> {
        const auto* member = object.if_contains(key);
        if (!member || !member->is_string()) return std::nullopt;
        return std::string_view(member->get_string());
    };
    const auto seed_text = string_member("seed");
    if (!seed_text) return std::nullopt;
    const auto seed = presence::base64url_decode(*seed_text);
    if (!seed || seed->size() != 32) return std::nullopt;
    const auto device_text = string_member("device_id");
    const auto short_text = string_member("short_id");
    if (!device_text || !short_text) return std::nullopt;
    auto device_id = presence::parse_device_id(*device_text);
    auto short_id = presence::parse_short_id(*short_text);
    if (!device_id || !short_id) return std::nullopt;
    DeviceIdentity identity;
    std::copy(seed->begin(), seed->end(), identity.seed.begin());
    identity.device_id = std::move(*device_id);
    identity.short_id = std::move(*short_id);
    return identity;
}

std::string device_key_text(std::string_view device_id) { return "device:" + std::string(device_id); }

}  // namespace zanur::rendezvous
