#include "app/update_check/built_in_source.hpp"

#include "app/update_check/check.hpp"
#include "common/log.hpp"
#include "rendezvous/dev_override.hpp"
#include "update_build_constants.hpp"

namespace zanur::update_check {

UpdateSource built_in_source() {
    UpdateSource source;
    if (build_update_host.empty()) return source;
    source.host = std::string(build_update_host);
    source.key_hex = std::string(build_update_key);
    if (!build_update_ca.empty()) {
        auto roots = rendezvous::roots_from_pem(build_update_ca);
        if (roots) {
            source.tls = roots->tls;
        } else {
            stderr_line(std::string(log::in_language("[zanur] mise à jour : autorité de test inutilisable : ",
                                                     "[zanur] update: test authority unusable: ")) +
                        roots.error());
        }
    }
    return source;
}

}  // namespace zanur::update_check
