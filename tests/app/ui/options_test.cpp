#include <gtest/gtest.h>

#include <algorithm>

#include "app/ui/options.hpp"
#include "app/ui/fixtures.hpp"

namespace zanur::test {
namespace {

using namespace ui_fixture;

const std::vector<access::Permission> every{access::Permission::Files, access::Permission::Clipboard, access::Permission::Ai, access::Permission::Exec};

TEST(UiOptions, VisiblePermissionsNeverOfferTheAssistantAndExecOnlyWhenAllowed) {
    EXPECT_EQ(visible_permissions(every, false), (std::vector<access::Permission>{access::Permission::Files, access::Permission::Clipboard}));
    EXPECT_EQ(visible_permissions(every, true),
              (std::vector<access::Permission>{access::Permission::Files, access::Permission::Clipboard, access::Permission::Exec}));
    const std::vector<access::Permission> reversed{access::Permission::Exec, access::Permission::Files};
    EXPECT_EQ(visible_permissions(reversed, true), reversed);
}

TEST(UiOptions, PermissionLabelsFollowTheListForTheValuesInTheSet) {
    access::PermissionSet set;
    EXPECT_TRUE(permission_labels(every, set, 2).empty());
    set.insert(access::Permission::Exec);
    set.insert(access::Permission::Files);
    EXPECT_EQ(permission_labels(every, set, 2), (std::vector<std::string>{"Receive files", "Run commands"}));
    EXPECT_EQ(permission_labels(every, set, 1), (std::vector<std::string>{"Recevoir des fichiers", "Exécuter des commandes"}));
}

TEST(UiOptions, PermissionRowsCarryTheirStateAndMessage) {
    UiState s = fresh();
    s.request_permissions.insert(access::Permission::Clipboard);
    s.default_permissions = access::PermissionSet{};
    s.default_permissions.insert(access::Permission::Files);
    const std::vector<access::Permission> shown{access::Permission::Files, access::Permission::Clipboard};

    const auto boxes = request_permission_boxes(shown, s);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_FALSE(boxes[0].on);
    EXPECT_TRUE(boxes[1].on);
    EXPECT_EQ(boxes[1].label, "Share the clipboard");
    EXPECT_EQ(std::get<msg::TogglePermission>(boxes[1].message).permission, access::Permission::Clipboard);

    const auto defaults = default_permission_toggles(shown, s);
    EXPECT_FALSE(std::get<msg::ToggleDefaultPermission>(defaults[0].message).on);  // on: the switch turns it off
    EXPECT_TRUE(std::get<msg::ToggleDefaultPermission>(defaults[1].message).on);

    EXPECT_TRUE(session_permission_toggles(shown, s).empty());
    UiState t = in_session();
    backend(t, app::fx::PermissionsChanged{access::PermissionSet::all()});
    const auto toggles = session_permission_toggles(shown, t);
    ASSERT_EQ(toggles.size(), 2u);
    EXPECT_TRUE(toggles[0].on);
    EXPECT_EQ(std::get<msg::ToggleSessionPermission>(toggles[0].message).permission, access::Permission::Files);
}

TEST(UiOptions, LanguageChipsSelectNoneWhileFollowingTheSystem) {
    std::vector<Language> all;
    for (Language l = 0; l < language_count; ++l) all.push_back(l);
    UiState s = new_ui_state(17, settings::ThemeMode::System, t0, 2);
    auto chips = language_chips(all, s);
    ASSERT_EQ(chips.size(), language_count);
    EXPECT_EQ(chips[17].label, "فارسی");
    EXPECT_EQ(std::count_if(chips.begin(), chips.end(), [](const Choice& c) { return c.on; }), 1);
    EXPECT_TRUE(chips[17].on);
    EXPECT_EQ(std::get<msg::SetLanguage>(chips[4].message).language, 4);
    apply_event(s, msg::UseSystemLanguage{});
    chips = language_chips(all, s);
    EXPECT_EQ(std::count_if(chips.begin(), chips.end(), [](const Choice& c) { return c.on; }), 0);
}

TEST(UiOptions, ThemeAndLifetimeChoices) {
    UiState s = new_ui_state(1, settings::ThemeMode::Dark, t0, 2);
    const auto themes = theme_chips(s);
    ASSERT_EQ(themes.size(), 3u);
    EXPECT_EQ(themes[2].label, "Sombre");
    EXPECT_TRUE(themes[2].on);
    EXPECT_FALSE(themes[0].on);
    const auto lifetimes = lifetime_choices(s);
    ASSERT_EQ(lifetimes.size(), 3u);
    EXPECT_TRUE(lifetimes[1].on);  // thirty minutes by default
    EXPECT_EQ(std::get<msg::SetPasswordLifetime>(lifetimes[2].message).lifetime, settings::PasswordLifetime::PerLaunch);
}

TEST(UiOptions, RatingStarsFillUpToTheCurrentStars) {
    auto filled = [](const std::vector<Choice>& stars) {
        std::vector<bool> out;
        for (const auto& s : stars) out.push_back(s.on);
        return out;
    };
    EXPECT_EQ(filled(rating_stars(1, 5, 0, 3)), (std::vector<bool>{true, true, true, false, false}));
    EXPECT_EQ(filled(rating_stars(1, 5, 0, 0)), (std::vector<bool>(5, false)));
    const auto stars = rating_stars(1, 5, 7, 0);
    const auto& last = std::get<msg::SetRating>(stars[4].message);
    EXPECT_EQ(last.index, 7u);
    EXPECT_EQ(last.stars, 5);
}

TEST(UiOptions, TrustedRowsAreDatedDayMonthYearInUtc) {
    EXPECT_EQ(format_date_dmy(0), "01/01/1970");
    EXPECT_EQ(format_date_dmy(1704164645000), "02/01/2024");  // 2024-01-02T03:04:05Z
    EXPECT_EQ(format_date_dmy(951782399999), "28/02/2000");   // the last millisecond of the day
    EXPECT_TRUE(build_trusted_rows({}).empty());
    const settings::TrustedController controllers[] = {{"b", "Bob", 1704164645000}, {"a", "Ann", 0}};
    EXPECT_EQ(build_trusted_rows(controllers),
              (std::vector<app::TrustedRow>{{"b", "Bob", "02/01/2024"}, {"a", "Ann", "01/01/1970"}}));
}

TEST(UiOptions, PermissionWordsFollowTheSetOrder) {
    access::PermissionSet set;
    set.insert(access::Permission::Clipboard);
    set.insert(access::Permission::Files);
    EXPECT_EQ(permission_words(set, false), (std::vector<std::string_view>{"files", "clipboard"}));
    EXPECT_EQ(permission_words(access::PermissionSet::all(), true),
              (std::vector<std::string_view>{"fichiers", "presse-papiers", "assistant IA", "commandes"}));
    EXPECT_TRUE(permission_words(access::PermissionSet{}, true).empty());
}

}  // namespace
}  // namespace zanur::test
