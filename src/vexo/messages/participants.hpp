// Participants messages (code 36, both ways): roster, control requests, grants, notices.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/json/object.hpp>

#include "common/result.hpp"
#include "vexo/error.hpp"
#include "vexo/messages/json.hpp"

namespace zanur::vexo::messages {

enum class ParticipantRole : std::uint8_t { Controller = 0, Viewer = 1 };
enum class SuspendReason : std::uint8_t { Local = 0, Host = 1, Paused = 2 };
enum class NoticeKind : std::uint8_t { JoinRequest = 0, Joined = 1, Left = 2, ControlDenied = 3, JoinClosed = 4 };
enum class JoinAnswerKind : std::uint8_t { Deny = 0, View = 1, Control = 2 };

struct Peer {
    std::string id;     // 1..64 bytes
    std::string name;   // at most 128 bytes
    ParticipantRole role = ParticipantRole::Viewer;
    std::int64_t since = 0;
    friend bool operator==(const Peer&, const Peer&) = default;
};

namespace participants {
struct Roster {
    ParticipantRole role = ParticipantRole::Viewer;   // the role of "you"
    std::optional<std::string> controller;
    std::vector<Peer> peers;   // at most 16
    std::string you;
    friend bool operator==(const Roster&, const Roster&) = default;
};
struct ControlRequest { std::string from; friend bool operator==(const ControlRequest&, const ControlRequest&) = default; };
struct InputSuspended {
    bool on = false;
    SuspendReason reason = SuspendReason::Local;
    friend bool operator==(const InputSuspended&, const InputSuspended&) = default;
};
struct Notice {
    NoticeKind kind = NoticeKind::Joined;
    std::string id;     // 0..64 bytes
    std::string name;   // at most 128 bytes
    friend bool operator==(const Notice&, const Notice&) = default;
};
struct RequestControl { friend bool operator==(const RequestControl&, const RequestControl&) = default; };
struct Grant { std::string to; friend bool operator==(const Grant&, const Grant&) = default; };
struct Deny { std::string to; friend bool operator==(const Deny&, const Deny&) = default; };
struct Release { friend bool operator==(const Release&, const Release&) = default; };
struct Kick { std::string id; friend bool operator==(const Kick&, const Kick&) = default; };
struct JoinAnswer { JoinAnswerKind answer = JoinAnswerKind::Deny; friend bool operator==(const JoinAnswer&, const JoinAnswer&) = default; };
}  // namespace participants

using ParticipantsMessage =
    std::variant<participants::Roster, participants::ControlRequest, participants::InputSuspended,
                 participants::Notice, participants::RequestControl, participants::Grant, participants::Deny,
                 participants::Release, participants::Kick, participants::JoinAnswer>;

inline constexpr std::size_t participants_max_payload = 16'384;
inline constexpr std::size_t roster_max_peers = 16;

// A message; nothing (and no error) when "t" names no kind we know.
Result<std::optional<ParticipantsMessage>, VexoError> decode_participants(std::span<const std::uint8_t> payload);
Result<Bytes, VexoError> encode_participants(const ParticipantsMessage& message);
// The member as an id (a string of 1 to 64 bytes), or "participants invalide".
Result<std::string, VexoError> take_participant_id(const boost::json::object& object, std::string_view key);

}  // namespace zanur::vexo::messages
