#include "app/console/text.hpp"

#include <algorithm>
#include <type_traits>

#include "app/ui/options.hpp"

namespace zanur::console {

using namespace app;

namespace {

std::string cat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (auto p : parts) out += p;
    return out;
}

}  // namespace

std::string labelled(ConsoleLanguage l, std::string_view label, std::string_view value) {
    return cat({label, pick(l, " : ", ": "), value});
}

std::string permission_list(ConsoleLanguage l, access::PermissionSet set) {
    if (set.empty()) return std::string(pick(l, "aucune", "none"));
    std::string out;
    for (std::string_view word : ui::permission_words(set, l == ConsoleLanguage::French)) {
        if (!out.empty()) out += ", ";
        out += word;
    }
    return out;
}

std::string banner_line(ConsoleLanguage l) {
    return cat({"Zanur Support 1.0.41 — ", pick(l, "mode console (Ctrl+C pour quitter)", "console mode (Ctrl+C to quit)"),
                "\n"});
}

std::string no_terminal_line(ConsoleLanguage l) {
    return cat({pick(l, "Aucun terminal : les demandes seront refusées (voir --unattended).",
                     "No terminal: requests will be rejected (see --unattended)."),
                "\n"});
}

std::string request_lines(ConsoleLanguage l, const fx::IncomingRequest& r) {
    // Without a declared ID there is nothing to put in parentheses, and without a name the ID
    // stands alone.
    std::string name = r.display_name ? *r.display_name : r.declared_name;
    if (!r.display_name && !r.declared_id.empty()) name = name.empty() ? r.declared_id : name + " (" + r.declared_id + ")";
    std::string out = cat({pick(l, "Demande de connexion :", "Connection request:"), " ", name, "\n"});
    if (r.address) {
        out += cat({"  ", pick(l, "adresse :", "address:"), " ", *r.address, "\n"});
    } else if (!r.verification_words.empty()) {
        std::string words;
        for (const auto& w : r.verification_words) words += (words.empty() ? "" : " ") + w;
        out += cat({"  ", pick(l, "empreinte :", "fingerprint:"), " ", words, "\n"});
    }
    return out;
}

std::string forgotten_line(ConsoleLanguage l, const std::vector<std::string>& labels) {
    if (labels.empty()) return cat({pick(l, "Aucune session à reprendre.", "No session to resume."), "\n"});
    std::string joined;
    for (const auto& label : labels) joined += (joined.empty() ? "" : ", ") + label;
    return labelled(l, pick(l, "Reprise fermée", "Reconnection closed"), joined) + "\n";
}

std::string join_request_line(ConsoleLanguage l, const host::core::RequestView& r) {
    std::string out = cat({pick(l, "Demande pour rejoindre la session :", "Request to join the session:"), " ", r.name});
    if (!r.label.empty()) out += cat({" (", pick(l, "adresse", "address"), " ", r.label, ")"});
    return out + "\n";
}

std::vector<std::string> roster_change_lines(ConsoleLanguage l, const std::vector<host::core::RosterEntry>& before,
                                             const std::vector<host::core::RosterEntry>& after) {
    auto has = [](const std::vector<host::core::RosterEntry>& list, const std::string& id) {
        return std::any_of(list.begin(), list.end(), [&](const host::core::RosterEntry& e) { return e.id == id; });
    };
    std::vector<std::string> lines;
    for (const auto& e : after) {
        if (has(before, e.id)) continue;
        lines.push_back(cat({pick(l, "Participant arrivé :", "Participant joined:"), " ", e.name, " (",
                             e.is_controller ? pick(l, "a la main", "in control") : pick(l, "spectateur", "viewer"),
                             ")"}));
    }
    for (const auto& e : before)
        if (!has(after, e.id)) lines.push_back(cat({pick(l, "Participant parti :", "Participant left:"), " ", e.name}));
    return lines;
}

bool printed_on_change(const UiEffect& effect) {
    return std::holds_alternative<fx::Identity>(effect) || std::holds_alternative<fx::ServiceStatus>(effect) ||
           std::holds_alternative<fx::PresenceStatus>(effect) ||
           std::holds_alternative<fx::ScreenAvailability>(effect) || std::holds_alternative<fx::AllowExec>(effect) ||
           std::holds_alternative<fx::SasList>(effect);
}

std::optional<std::string> status_line(ConsoleLanguage l, const UiEffect& effect) {
    using R = std::optional<std::string>;
    return std::visit(
        [&](const auto& e) -> R {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, fx::Identity>) {
                // Said beside the password: a controller that tries it again after a session is
                // refused.
                return labelled(l, "ID", e.id) + "    " + labelled(l, pick(l, "Mot de passe", "Password"), e.password) +
                       std::string(pick(l, " (renouvelé après chaque session)", " (renewed after each session)"));
            } else if constexpr (std::is_same_v<T, fx::SessionCodeUnavailable>) {
                if (e.busy)
                    return std::string(pick(l, "Code de session : service Zanur occupé (nouvel essai automatique)",
                                            "Session code: the Zanur service is busy (retrying)"));
                return std::string(pick(l, "Code de session impossible : service Zanur injoignable",
                                        "Session code unavailable: the Zanur service cannot be reached"));
            } else if constexpr (std::is_same_v<T, fx::SessionCode>) {
                if (!e.code) return std::string(pick(l, "Code de session : aucun", "Session code: none"));
                return labelled(l, pick(l, "Code de session", "Session code"),
                                cat({*e.code, " (", std::to_string(e.remaining_s), " s)"}));
            } else if constexpr (std::is_same_v<T, fx::ResumableSessions>) {
                const ResumableEntry* best = nullptr;
                for (const auto& entry : e.entries)
                    if (!best || entry.remaining_s >= best->remaining_s) best = &entry;
                if (!best) return std::nullopt;
                return labelled(l, pick(l, "Reprise possible", "Reconnection possible"),
                                cat({best->label, " (", std::to_string(best->remaining_s), " s)"}));
            } else if constexpr (std::is_same_v<T, fx::ServiceStatus>) {
                switch (e.status) {
                    case 0: return std::string(pick(l, "Service : prêt", "Service: ready"));
                    case 1: return std::string(pick(l, "Service : connexion…", "Service: connecting…"));
                    case 2:
                        return std::string(pick(l, "Service injoignable (nouvel essai automatique)",
                                                "Service unreachable (retrying)"));
                    case 3:
                        return std::string(
                            pick(l, "Service occupé (nouvel essai automatique)", "Service busy (retrying)"));
                    default: return std::nullopt;
                }
            } else if constexpr (std::is_same_v<T, fx::PresenceStatus>) {
                if (e.status == 0) return std::string(pick(l, "En ligne", "Online"));
                if (e.status == 1) return std::string(pick(l, "Connexion à Zanur…", "Connecting to Zanur…"));
                return std::string(pick(l, "Hors ligne", "Offline"));
            } else if constexpr (std::is_same_v<T, fx::RequestClosed>) {
                return std::string(pick(l, "Demande close.", "Request closed."));
            } else if constexpr (std::is_same_v<T, fx::SessionStarted>) {
                return cat({pick(l, "Session ouverte avec", "Session started with"), " ", e.label, " (",
                            labelled(l, "permissions", permission_list(l, e.permissions)), "). ",
                            pick(l, "« help » : commandes.", "\"help\": commands.")});
            } else if constexpr (std::is_same_v<T, fx::PermissionsChanged>) {
                return labelled(l, "Permissions", permission_list(l, e.permissions));
            } else if constexpr (std::is_same_v<T, fx::LocalControlChanged>) {
                return std::string(e.local ? pick(l, "Vous avez repris la main.", "You took back control.")
                                           : pick(l, "Le technicien a la main.", "The technician has control."));
            } else if constexpr (std::is_same_v<T, fx::PausedChanged>) {
                return std::string(e.paused ? pick(l, "Session en pause.", "Session paused.")
                                            : pick(l, "Session reprise.", "Session resumed."));
            } else if constexpr (std::is_same_v<T, fx::ChatMessage>) {
                if (e.from_host) return std::nullopt;
                return "[chat] " + e.message.text;
            } else if constexpr (std::is_same_v<T, fx::RecordingState>) {
                return std::string(e.active ? pick(l, "Enregistrement en cours.", "Recording in progress.")
                                            : pick(l, "Enregistrement terminé.", "Recording stopped."));
            } else if constexpr (std::is_same_v<T, fx::SessionEnded>) {
                return cat({pick(l, "Session terminée", "Session ended"), " (", std::to_string(e.duration_s), " s)."});
            } else if constexpr (std::is_same_v<T, fx::ScreenAvailability>) {
                if (e.screen_capture != 0) return std::nullopt;
                return std::string(
                    pick(l,
                         "Écran non partageable ici (pas d'affichage, ou portail de bureau Wayland absent) : terminal "
                         "distant et fichiers seulement.",
                         "Screen sharing unavailable here (no display, or no Wayland desktop portal): remote terminal "
                         "and files only."));
            } else if constexpr (std::is_same_v<T, fx::ScreenPermission>) {
                if (e.state == 0) return std::nullopt;
                if (e.state == 1)
                    return std::string(pick(l,
                                            "Partage de l'écran à autoriser dans la fenêtre du système (activer aussi "
                                            "l'interaction à distance).",
                                            "Allow screen sharing in the system dialog (enable remote interaction too)."));
                return std::string(pick(l, "Écran non partagé : refusé, arrêté ou sans réponse.",
                                        "Screen not shared: refused, stopped or unanswered."));
            } else if constexpr (std::is_same_v<T, fx::AllowExec>) {
                // Remote command execution is the strongest right a technician can get: the
                // person at the computer sees whether it is on.
                return std::string(e.allowed ? pick(l, "Exécution de commandes à distance : autorisée",
                                                    "Remote command execution: allowed")
                                             : pick(l, "Exécution de commandes à distance : interdite",
                                                    "Remote command execution: not allowed"));
            } else if constexpr (std::is_same_v<T, fx::SasList>) {
                // The six words both people compare, for every live connection.
                if (e.entries.empty()) return std::nullopt;
                std::string out;
                for (const auto& entry : e.entries) {
                    if (!out.empty()) out += "\n";
                    out += cat({"  ", pick(l, "empreinte :", "fingerprint:")});
                    for (const auto& w : entry.words) out += " " + w;
                    if (!entry.name.empty()) out += " (" + entry.name + ")";
                }
                return out;
            } else {
                return std::nullopt;
            }
        },
        effect);
}

}  // namespace zanur::console
