#include "host/core/end_reasons.hpp"

#include <array>

namespace zanur::host::core {

namespace {

struct EndRow {
    std::string_view text;
    RegistryMode mode;
};

constexpr std::array<EndRow, 9> end_rows{{
    {"fermée par le contrôleur (bye)", RegistryMode::RemoveMain},
    {"connexion perdue (fin du flux sans bye)", RegistryMode::Keep},
    {"arrêtée sur le poste", RegistryMode::RemoveAny},
    {"inactivité : plus rien reçu du contrôleur", RegistryMode::Keep},
    {"erreur de protocole ou d'E/S", RegistryMode::Keep},
    {"demande expirée", RegistryMode::Keep},
    {"capture en échec", RegistryMode::RemoveAny},
    {"moteur arrêté", RegistryMode::RemoveAny},
    {"remplacée par une reconnexion du même contrôleur", RegistryMode::Keep},
}};

constexpr std::array<std::string_view, 11> refusal_names{
    "None",     "BadPassword", "DeniedByUser",       "Locked",         "Timeout",           "Busy",
    "Replay",   "Protocol",    "UnattendedRequired", "TicketRejected", "UnattendedDisabled",
};

}  // namespace

std::string_view display_text(SessionEndReason reason) {
    return end_rows[static_cast<std::size_t>(reason)].text;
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
