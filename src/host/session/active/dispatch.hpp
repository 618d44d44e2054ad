// Controller messages in the active phase: `dispatch_message` decides per code whether a
// message is carried out, ignored or a protocol violation, and the small outgoing messages of
// the same exchanges (chat, participants, power, recording state, system sound, file replies).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "host/core/end_reasons.hpp"
#include "host/session/active/active_state.hpp"
#include "platform/error.hpp"
#include "vexo/messages/chat.hpp"
#include "vexo/messages/participants.hpp"

namespace zanur::host::session::active {

enum class DispatchOutcome : std::uint8_t {
    Continue,
    ProtocolViolation,  // the session ends with "erreur de protocole ou d'E/S"
    Goodbye,            // the controller said goodbye
};

// How the session ends after a message: nothing to go on, ProtocolOrIo after a violation,
// ClosedByController after the controller's goodbye.
std::optional<core::SessionEndReason> end_reason(DispatchOutcome outcome);

// Largest whole clipboard message: the code byte and 1 MiB of text.
inline constexpr std::size_t CLIPBOARD_MESSAGE_MAX = CLIPBOARD_MAX_BYTES + 1;
// Strokes the controller may draw between two clears.
inline constexpr std::uint32_t DRAWING_LIMIT = 100;
// System sound waits when this many control messages are queued: sound never delays control.
inline constexpr std::size_t SOUND_QUEUE_LIMIT = 9;
inline constexpr std::size_t SOUND_PIECE_MAX = 16'384;

// [code][payload]: the session's message handler, for the session link and the data channel;
// `now` on the session clock.
DispatchOutcome dispatch_message(ActiveSession& s, std::span<const std::uint8_t> message, Instant now);

// Control is not exclusive, or this session holds it (the local pause is not consulted).
bool has_control(const ActiveSession& s);

// Screens in the current screen list, clamped to 1..16.
std::uint32_t screen_count(const context::HostContext& shared);

void send_chat(ActiveSession& s, const vexo::messages::ChatMessage& message);
// The engine's chat output for this session: only while chat is on; a "read" only for an id
// this controller sent.
void forward_chat(ActiveSession& s, const vexo::messages::ChatMessage& message);
// The engine's participants message for this session: a roster is noted (whether this controller
// is alone in the session), then the message goes to the controller as send_participants does.
void take_participants(ActiveSession& s, const vexo::messages::ParticipantsMessage& message);
void send_participants(ActiveSession& s, const vexo::messages::ParticipantsMessage& message);
void send_power_notice(ActiveSession& s, vexo::messages::PowerKind kind);
// States 0 to 3: "request", "accept", "deny", "stop".
void send_record_state(ActiveSession& s, vexo::messages::RecordAction state);
void send_system_sound(ActiveSession& s, const SoundChunk& chunk);
void apply_clipboard(ActiveSession& s, const std::string& text);
void report_input_error(ActiveSession& s, const platform::PlatformError& error);
void receive_participants(context::HostContext& shared, core::ConnectionId connection,
                          std::span<const std::uint8_t> payload);
// Nothing to go on, ProtocolOrIo when the worker failed for good (its messages are queued first).
std::optional<core::SessionEndReason> handle_file_replies(ActiveSession& s, FileReplyBatch batch);

// A message whose service has not been built yet is dropped; the first one of each code in a
// session is logged.
void drop_unserved(ActiveSession& s, std::uint8_t code);

}  // namespace zanur::host::session::active
