// Filled-in presence messages of every kind, and a way to alter one member of their text, for
// the envelope and message tests.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "presence/canonical_json.hpp"
#include "presence/codec.hpp"

namespace zanur::presence::samples {

inline constexpr const char* device_id = "0123abcd-ef01-4a5b-8c9d-0123456789ab";

template <std::size_t N>
std::array<std::uint8_t, N> filled(std::uint8_t first) {
    std::array<std::uint8_t, N> a{};
    for (std::size_t i = 0; i < N; ++i) a[i] = static_cast<std::uint8_t>(first + i * 7);
    return a;
}

Addr addr(const char* ip, std::uint16_t port, AddrKind kind = AddrKind::Host);
std::vector<Addr> addrs(std::size_t n);

// One message of every kind, in catalogue order, with every optional field filled.
std::vector<Message> every_kind();

// The index of each kind of message in every_kind().
namespace kinds {
enum Kind : std::size_t {
    kWelcome, kHello, kPresence, kPresenceAck, kConnectRequest, kConnectReady, kConnectFailed, kAcceptPath, kBusy,
    kAddresses, kRelayAllocate, kRelayGrant, kBye, kPing, kPong, kError, kWolInfo, kWolWake, kTempCodeRequest,
    kTempCode, kTempCodeRevoke,
};
}  // namespace kinds

// The sample of one kind with its optional fields left empty.
Message bare(std::size_t kind_index);

// The canonical text of `message` after `edit` changed its object.
template <class Edit>
std::string edited(const Message& message, Edit edit) {
    canonical_json::Object obj = to_json_object(message);
    edit(obj);
    std::string out;
    (void)canonical_json::write(canonical_json::Value(std::move(obj)), out);
    return out;
}

// The text of `message` with member `key` set to `value` (the JSON text of the value), or taken
// out when `value` is empty.
std::string with_member(const Message& message, const std::string& key, std::optional<std::string> value);

}  // namespace zanur::presence::samples
