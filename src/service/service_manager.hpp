// The machine's service manager as the service sees it: register, query, start, stop and
// remove one service. systemd is the one of this system; tests use one of their own.
#pragma once

#include <filesystem>
#include <string>

#include "service/failure.hpp"

namespace zanur::service {

inline constexpr std::string_view service_name = "ZanurSupportSvc";
inline constexpr std::string_view service_display_name = "Zanur, accès aux écrans protégés";
inline constexpr std::string_view service_description =
    "Lance l'hôte Zanur sous le compte SYSTEM dans la session console, pour que le technicien voie et pilote "
    "l'écran de verrouillage, l'écran de connexion et les invites UAC.";

struct InstalledService {
    std::string command_line;  // as registered
    bool running = false;      // running or starting
};

enum class Created { created, already_exists };

class ServiceManager {
public:
    virtual ~ServiceManager() = default;
    // Whether this process may change services: "gestionnaire de services : " + why +
    // " (droits administrateur requis)" when not.
    virtual Outcome<> connect() = 0;
    virtual Outcome<InstalledService> query() = 0;
    // Registers the service to start with the machine, with `command_line`.
    virtual Outcome<Created> create(const std::string& command_line) = 0;
    virtual Outcome<> start() = 0;
    // Asks the service to stop without waiting; failures are not reported.
    virtual void request_stop() = 0;
    // Unregisters the service: "service introuvable : " + why when there is none.
    virtual Outcome<> remove() = 0;
};

}  // namespace zanur::service
