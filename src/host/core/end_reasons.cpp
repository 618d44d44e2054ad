#include "host/core/end_reasons.hpp"

#include <array>

#include "common/log.hpp"

namespace zanur::host::core {

namespace {

struct EndRow {
    std::string_view text;
    std::string_view english;
    RegistryMode mode;
};

constexpr std::array<EndRow, 9> end_rows{{
    {"fermée par le contrôleur (bye)", "closed by the controller (bye)", RegistryMode::RemoveMain},
    {"connexion perdue (fin du flux sans bye)", "connection lost (end of stream without bye)", RegistryMode::Keep},
    {"arrêtée sur le poste", "stopped on this computer", RegistryMode::RemoveAny},
    {"inactivité : plus rien reçu du contrôleur", "inactivity: nothing more from the controller", RegistryMode::Keep},
    {"erreur de protocole ou d'E/S", "protocol or I/O error", RegistryMode::Keep},
    {"demande expirée", "request expired", RegistryMode::Keep},
    {"capture en échec", "capture failed", RegistryMode::RemoveAny},
    {"moteur arrêté", "engine stopped", RegistryMode::RemoveAny},
    {"remplacée par une reconnexion du même contrôleur", "replaced by a reconnection of the same controller",
     RegistryMode::Keep},
}};

constexpr std::array<std::string_view, 11> refusal_names{
    "None",     "BadPassword", "DeniedByUser",       "Locked",         "Timeout",           "Busy",
    "Replay",   "Protocol",    "UnattendedRequired", "TicketRejected", "UnattendedDisabled",
};

}  // namespace

std::string_view display_text(SessionEndReason reason) {
    const EndRow& row = end_rows[static_cast<std::size_t>(reason)];
    return log::in_language(row.text, row.english);
}

RegistryMode registry_mode(SessionEndReason reason) {
    return end_rows[static_cast<std::size_t>(reason)].mode;
}

std::optional<SessionEndReason> end_reason_from_byte(std::uint8_t byte) {
    if (byte >= end_rows.size()) return std::nullopt;
    return static_cast<SessionEndReason>(byte);
}

std::string_view debug_name(RefusalReason reason) {
    return refusal_names[static_cast<std::size_t>(reason)];
}

std::optional<RefusalReason> refusal_from_byte(std::uint8_t byte) {
    if (byte >= refusal_names.size()) return std::nullopt;
    return static_cast<RefusalReason>(byte);
}

}  // namespace zanur::host::core
