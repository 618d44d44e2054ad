#include "service/install.hpp"

#include <sys/stat.h>

#include "service/command_line.hpp"
#include "service/service_log.hpp"
#include "service/trust.hpp"

namespace zanur::service {

std::string service_command_line(const std::filesystem::path& executable, std::string_view service_args,
                                 const ChildProgram& child) {
    std::string out = quote_arg(executable.string());
    out += ' ';
    out += service_args;
    out += " --child ";
    out += quote_arg(child.program.string());
    if (!child.args.empty()) {
        out += " --";
        for (const auto& a : child.args) {
            out += ' ';
            out += quote_arg(a);
        }
    }
    return out;
}

Outcome<> install(const ServiceSystem& system, const std::filesystem::path& executable, std::string_view service_args,
                  const ChildProgram& child) {
    struct stat st {};
    if (::stat(child.program.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return fail("programme introuvable : " + child.program.string());
    if (auto r = verify_trusted_path(executable); !r) return fail("programme du service refusé : " + r.error().text);
    if (auto r = verify_trusted_path(child.program); !r)
        return fail("programme lancé par le service refusé : " + r.error().text);
    if (auto r = data_dir(system.places); !r) return fail("dossier des données : " + r.error().text);
    const std::string command_line = service_command_line(executable, service_args, child);
    if (auto r = system.manager->connect(); !r) return r;
    auto created = system.manager->create(command_line);
    if (!created) return fail(created.error().text);
    if (*created == Created::already_exists) return fail("le service existe déjà : le désinstaller d'abord (uninstall)");
    if (auto r = system.manager->start(); !r) return fail("démarrage du service : " + r.error().text);
    return {};
}

Outcome<> uninstall(const ServiceSystem& system) {
    if (auto r = system.manager->connect(); !r) return r;
    system.manager->request_stop();
    return system.manager->remove();
}

}  // namespace zanur::service
