// The records between the engine and its peer sessions: PeerToEngine (sessions, the handshake
// and a few workers report to the engine) and EngineToPeer (the engine commands one session).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/mpsc.hpp"
#include "common/oneshot.hpp"
#include "host/core/end_reasons.hpp"
#include "host/core/engine_command.hpp"
#include "vexo/messages/chat.hpp"
#include "vexo/messages/control.hpp"
#include "vexo/messages/participants.hpp"
#include "vexo/channel/sas.hpp"

namespace zanur::host::core {

using ConnectionId = std::uint64_t;
using Key32 = std::array<std::uint8_t, 32>;

// The answer on an AttachRequest's reply: nothing when the controller is accepted, otherwise
// why it is refused.
using AttachAnswer = std::optional<RefusalReason>;
inline constexpr AttachAnswer attach_accepted = std::nullopt;

// The controller's 32-byte device key, when its connection came with one.
using DeviceKey = std::optional<Key32>;

// An authorised controller asking to attach its connection.
struct AttachRequest {
    std::string label;
    std::string name;                         // the peer label when the controller gave no name
    std::vector<std::uint8_t> caller_key;     // 8 bytes derived from the peer key text
    std::optional<std::string> resume_text;   // left absent by the sessions; passed on unread
    std::optional<std::string> second_label;
    ConnectionId connection = 0;
    oneshot<AttachAnswer>::Sender reply;
    bool device_admission = false;            // the admission key begins with "device:"
    bool temporary_code = false;              // a temporary code came with the connection
    DeviceKey device_key;
    // The six verification words of the handshake, for a request that came through the
    // rendezvous service (a direct one shows the technician's address instead); else empty.
    std::vector<std::string> words;
};

// What the command-execution worker reports for the audit log.
struct ExecRecord {
    bool finished = false;
    std::uint64_t id = 0;
    std::string shell;                        // start only
    std::string command;                      // start only
    std::optional<std::int64_t> exit_code;    // end only; none when the process gave none
    std::chrono::nanoseconds duration{0};     // end only
    bool timed_out = false;
    bool canceled = false;
};

namespace peer_record {

struct Attach { AttachRequest request; };                                                      // 0
struct Resume { Key32 key{}; std::uint64_t generation = 0; AttachRequest request; };           // 1
struct ResumeRevoked { Key32 key{}; std::uint64_t generation = 0; };                           // 2
struct AttachRecheck {};                                                                       // 3
struct FailedAttempt { std::vector<std::uint8_t> caller_key; };                                // 4
struct SessionActive { std::string label; std::string name; ConnectionId connection = 0; };    // 5
struct CaptureRequest { ConnectionId connection = 0; std::uint32_t max_size = 0; std::uint32_t max_fps = 0; };  // 6
struct CursorRequested { ConnectionId connection = 0; };                                       // 7
struct LightenRequest {                                                                        // 8
    ConnectionId connection = 0;
    vexo::messages::LightenRequest switches;  // what the host can lighten of what was asked
};
struct PrivacyReport { std::optional<std::string> reason; std::uint8_t active = 0; std::uint8_t block_input = 0; };  // 9
struct ExecAudit { ExecRecord record; };                                                       // 10
struct VirtualDisplayAudit { std::string detail; };                                            // 11
struct CaptureHoldReleased { ConnectionId connection = 0; };                                   // 12
struct ChatFromController { vexo::messages::ChatMessage message; ConnectionId connection = 0; };  // 13
struct ParticipantsRequest { vexo::messages::ParticipantsMessage message; ConnectionId connection = 0; };  // 14
struct RatingTicket { std::string ticket; ConnectionId connection = 0; };                      // 15
struct SasReady { vexo::channel::SasCode sas; ConnectionId connection = 0; };                           // 16
// 17: the controller asks to record the session, or stops its request or recording.
struct RecordRequest {
    enum class Kind : std::uint8_t { Ask, Stop };
    ConnectionId connection = 0;
    Kind kind = Kind::Ask;
};
struct ConsentRequest {                                                                        // 18
    std::string name;
    std::string unattended_text;
    std::optional<std::string> device_id;
    ConnectionId connection = 0;
    oneshot<ConsentAnswer>::Sender reply;
};
// Where a connection's end was reported from.
enum class EndOrigin : std::uint8_t {
    TaskReturned = 0,  // the session task returned (every connection reports this last)
    BeforeActive = 1,  // the connection ended before its session became active
    ActiveEnded = 2,   // the active session ended
};
struct ConnectionEnded {                                                                       // 19
    ConnectionId connection = 0;
    SessionEndReason reason = SessionEndReason::ProtocolOrIo;
    EndOrigin origin = EndOrigin::TaskReturned;
};

}  // namespace peer_record

// The variant index is the record's number.
using PeerToEngine = std::variant<
    peer_record::Attach, peer_record::Resume, peer_record::ResumeRevoked, peer_record::AttachRecheck,
    peer_record::FailedAttempt, peer_record::SessionActive, peer_record::CaptureRequest,
    peer_record::CursorRequested, peer_record::LightenRequest, peer_record::PrivacyReport, peer_record::ExecAudit,
    peer_record::VirtualDisplayAudit, peer_record::CaptureHoldReleased, peer_record::ChatFromController,
    peer_record::ParticipantsRequest, peer_record::RatingTicket, peer_record::SasReady, peer_record::RecordRequest,
    peer_record::ConsentRequest, peer_record::ConnectionEnded>;

using PeerRecordSender = mpsc<PeerToEngine>::Sender;
using PeerRecordReceiver = mpsc<PeerToEngine>::Receiver;

// Sends without waiting; false (the record dropped) once the engine has closed its receiving end.
bool post_to_engine(PeerRecordSender& sender, PeerToEngine record);

namespace to_peer {

struct Stop { GoodbyeCode goodbye = GoodbyeCode::GivesWay; SessionEndReason reason = SessionEndReason::ClosedByController; };  // 0
// 1: a chat message of another participant, relayed with the sender's id and name.
struct Chat { vexo::messages::ChatMessage message; std::string sender_id; std::string sender_name; };
struct RecordState { vexo::messages::RecordAction state = vexo::messages::RecordAction::Request; };  // 2
struct Participants { vexo::messages::ParticipantsMessage message; };                          // 3
struct Replaced {};                                                                            // 4
struct PowerNotice { vexo::messages::PowerKind kind = vexo::messages::PowerKind::Restart; };  // 5

}  // namespace to_peer

using EngineToPeer = std::variant<to_peer::Stop, to_peer::Chat, to_peer::RecordState, to_peer::Participants,
                                  to_peer::Replaced, to_peer::PowerNotice>;

using SessionSender = mpsc<EngineToPeer>::Sender;
using SessionReceiver = mpsc<EngineToPeer>::Receiver;

// Queues the message on one session's channel; false (the message dropped) once the session has gone.
bool try_send_to_session(SessionSender& sender, EngineToPeer message);

// The detail text of the "execStarted" and "execFinished" audit entries.
std::string format_description(const ExecRecord& record);

}  // namespace zanur::host::core
