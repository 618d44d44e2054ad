// The device identity: the Ed25519 key seed only this host knows and the two ids the service
// assigned to its key, kept as compact JSON under the settings key "rendezvous.identity".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "presence/messages.hpp"

namespace zanur::rendezvous {

inline constexpr std::string_view identity_settings_key = "rendezvous.identity";

struct DeviceIdentity {
    presence::Bytes32 seed{};
    std::string device_id;  // lower-case UUID text
    std::string short_id;   // nine digits, what the user reads out
    bool operator==(const DeviceIdentity&) const = default;
};

// {"seed":"<43 chars>","device_id":"…","short_id":"…"} without white space.
std::string identity_to_json(const DeviceIdentity& identity);

// Nothing for any text that is not such a record (other members and their order do not matter).
std::optional<DeviceIdentity> identity_from_json(std::string_view text);

// "device:" followed by a controller's device id: the label of its connections.
std::string device_key_text(std::string_view device_id);

}  // namespace zanur::rendezvous
