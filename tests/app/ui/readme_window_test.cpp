// The README's window section says what a fresh profile does when someone connects: its sentence
// on the defaults names, as the window labels them, exactly the permissions a fresh profile grants
// without asking, says that nobody is asked while approval is off, and the section names the
// settings that change both as the settings panel shows them.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "app/ui/options.hpp"
#include "app/ui/translations.hpp"
#include "logic/settings/settings.hpp"
#include "logic/settings/settings_store.hpp"

namespace zanur::test {
namespace {

// The README quotes the window in English.
constexpr ui::Language readme_language = 2;

std::string window_section() {
    std::ifstream file(std::string(ZANUR_SOURCE_DIR) + "/README.md");
    const std::string readme{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const auto start = readme.find("\n## The window\n");
    if (start == std::string::npos) return {};
    const auto end = readme.find("\n## ", start + 1);
    std::string section = readme.substr(start, end - start);
    for (char& c : section)
        if (c == '\n') c = ' ';
    return section;
}

TEST(ReadmeWindow, SaysWhoIsAskedAndWithWhichPermissionsAFreshProfileConnects) {
    const std::string section = window_section();
    ASSERT_FALSE(section.empty()) << "README.md has no section '## The window'";
    const settings::Settings fresh = settings::load(std::make_shared<settings::MemorySettingsStore>(), nullptr);
    const auto tr = [](const char* key) { return ui::translate(readme_language, key); };

    const std::string opening = "With the settings a fresh profile has,";
    const auto from = section.find(opening);
    ASSERT_NE(from, std::string::npos) << "no sentence on what a fresh profile does: '" << opening << "'";
    const std::string defaults = section.substr(from, section.find(". ", from) - from);
    EXPECT_EQ(defaults.find("without being asked") != std::string::npos, !fresh.require_approval) << defaults;
    constexpr std::array candidates{access::Permission::Files, access::Permission::Clipboard, access::Permission::Ai,
                                    access::Permission::Exec};
    for (const access::Permission p : ui::visible_permissions(candidates, fresh.allow_exec)) {
        const std::string label = ui::translate(readme_language, ui::permission_label_key(p));
        EXPECT_EQ(defaults.find(label) != std::string::npos, fresh.default_permission.contains(p))
            << "'" << label << "' in: " << defaults;
    }

    // Where both are changed, named as the settings panel names them.
    for (const std::string& named : {tr("settings.access"), "\"" + tr("requireApproval") + "\"", "\"" + tr("allowExec") + "\""})
        EXPECT_NE(section.find(named), std::string::npos) << named;
    const std::string hint = tr("defaultPermissionsHint");
    EXPECT_NE(section.find("\"" + hint.substr(0, hint.find('.')) + "\""), std::string::npos) << hint;
}

}  // namespace
}  // namespace zanur::test
