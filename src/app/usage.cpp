#include "app/usage.hpp"

#include "app/language.hpp"

namespace zanur::app {

std::string_view usage_text(ConsoleLanguage language) {
    static constexpr std::string_view french =
        "Usage : zanur-support --console [--unattended] [--allow files,clipboard,ai,exec]\n"
        "\n"
        "  --console      sans fenêtre (d'office sous Linux sans affichage)\n"
        "  --unattended   accepte les demandes sans question, à la fin du délai de sécurité\n"
        "                 (service sans terminal ; le mot de passe temporaire reste exigé)\n"
        "  --allow LISTE  permissions accordées à l'acceptation : files, clipboard, ai, exec\n"
        "                 (aucune sans --allow)\n"
        "\n"
        "Commandes : o / n (répondre à une demande), stop, pause, resume, regen, code (code de session sans mot "
        "de passe, accord exigé), nocode, noresume (ferme la reprise d'une session coupée), msg <texte>, quit";
    static constexpr std::string_view english =
        "Usage: zanur-support --console [--unattended] [--allow files,clipboard,ai,exec]\n"
        "\n"
        "  --console      no window (automatic on Linux without a display)\n"
        "  --unattended   accept requests without asking, once the safety delay is over\n"
        "                 (service without a terminal; the temporary password is still required)\n"
        "  --allow LIST   permissions granted on acceptance: files, clipboard, ai, exec\n"
        "                 (none without --allow)\n"
        "\n"
        "Commands: y / n (answer a request), stop, pause, resume, regen, code (password-free session code, "
        "approval required), nocode, noresume (closes the reconnection window of a cut session), msg <text>, quit";
    return language == ConsoleLanguage::French ? french : english;
}

ConsoleLanguage console_language_from_environment() {
    return app::detect_system_language() == app::language_fr ? ConsoleLanguage::French : ConsoleLanguage::English;
}

}  // namespace zanur::app
