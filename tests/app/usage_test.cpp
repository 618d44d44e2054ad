#include "app/usage.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zanur::app {
namespace {

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    return out;
}

// The whole text, line by line: lines separated by one line feed, none at the end (the console
// adds it when it writes the text).
TEST(UsageText, IsTheFixedTextOfEachLanguage) {
    const std::string french = joined({
        "Usage : zanur-support --console [--unattended] [--allow files,clipboard,ai,exec]",
        "",
        "  --console      sans fenêtre (d'office sous Linux sans affichage)",
        "  --unattended   accepte les demandes sans question, à la fin du délai de sécurité",
        "                 (service sans terminal ; le mot de passe temporaire reste exigé)",
        "  --allow LISTE  permissions accordées à l'acceptation : files, clipboard, ai, exec",
        "                 (aucune sans --allow)",
        "",
        "Commandes : o / n (répondre à une demande), stop, pause, resume, regen, code (code de session sans mot de "
        "passe, accord exigé), nocode, noresume (ferme la reprise d'une session coupée), msg <texte>, quit",
    });
    const std::string english = joined({
        "Usage: zanur-support --console [--unattended] [--allow files,clipboard,ai,exec]",
        "",
        "  --console      no window (automatic on Linux without a display)",
        "  --unattended   accept requests without asking, once the safety delay is over",
        "                 (service without a terminal; the temporary password is still required)",
        "  --allow LIST   permissions granted on acceptance: files, clipboard, ai, exec",
        "                 (none without --allow)",
        "",
        "Commands: y / n (answer a request), stop, pause, resume, regen, code (password-free session code, "
        "approval required), nocode, noresume (closes the reconnection window of a cut session), msg <text>, quit",
    });
    EXPECT_EQ(usage_text(ConsoleLanguage::French), french);
    EXPECT_EQ(usage_text(ConsoleLanguage::English), english);
    EXPECT_EQ(french.size(), 653u);
    EXPECT_EQ(english.size(), 636u);
}

}  // namespace
}  // namespace zanur::app
