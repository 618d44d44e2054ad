#include <gtest/gtest.h>

#include "app/ui/fixtures.hpp"
#include "common/text.hpp"

namespace zanur::test {
namespace {

using namespace ui_fixture;

app::fx::SessionEnded ended(std::size_t technicians) {
    app::fx::SessionEnded e;
    e.label = "Alice";
    e.duration_s = 125;
    for (std::size_t i = 0; i < technicians; ++i)
        e.recap.push_back({"p" + std::to_string(i), "Tech " + std::to_string(i), "ticket" + std::to_string(i)});
    return e;
}

UiState at_recap(std::size_t technicians) {
    UiState s = in_session();
    backend(s, ended(technicians));
    return s;
}

TEST(UiRecap, TheEndOfASessionShowsTheRecapWithOneEmptyRatingPerTechnician) {
    UiState s = in_session();
    backend(s, app::fx::JoinRequest{});
    backend(s, ended(2));
    EXPECT_EQ(s.screen, Screen::Recap);
    EXPECT_FALSE(s.session);
    EXPECT_FALSE(s.join_request);
    ASSERT_TRUE(s.recap);
    EXPECT_EQ(s.recap->controller_name, "Alice");
    EXPECT_EQ(s.recap->duration_s, 125u);
    EXPECT_EQ(s.recap->ratings, (std::vector<Rating>(2)));
}

TEST(UiRecap, RatingsAreBoundedAndOutOfRangeIndexesIgnored) {
    UiState s = at_recap(2);
    apply_event(s, msg::SetRating{1, 9});
    apply_event(s, msg::SetRating{0, 3});
    apply_event(s, msg::SetRating{2, 4});  // one past the end
    EXPECT_EQ(s.recap->ratings[0].stars, 3);
    EXPECT_EQ(s.recap->ratings[1].stars, 5);

    std::string long_comment;
    for (int i = 0; i < 1500; ++i) long_comment += (i % 2) ? "é" : "a";
    apply_event(s, msg::SetRatingComment{long_comment, 0});
    EXPECT_EQ(text::count_scalars(s.recap->ratings[0].comment), 1000u);
    EXPECT_EQ(s.recap->ratings[0].comment, long_comment.substr(0, 1500));  // 500 one-byte + 500 two-byte
    apply_event(s, msg::SetRatingComment{"x", std::uint64_t{1} << 63});
    EXPECT_EQ(s.recap->ratings[1].comment, "");
}

TEST(UiRecap, FinishingSubmitsEachTechniciansIdStarsAndCommentAndGoesHome) {
    UiState s = at_recap(2);
    apply_event(s, msg::SetRating{0, 4});
    apply_event(s, msg::SetRatingComment{"merci", 1});
    const auto submit = only_command<app::cmd::SubmitRatings>(apply_event(s, msg::FinishRecap{}));
    ASSERT_EQ(submit.ratings.size(), 2u);
    EXPECT_EQ(submit.ratings[0].id, "p0");  // the key of the application's rating targets
    EXPECT_EQ(submit.ratings[0].rating, 4);
    EXPECT_EQ(submit.ratings[0].comment, "");
    EXPECT_EQ(submit.ratings[1].id, "p1");
    EXPECT_EQ(submit.ratings[1].comment, "merci");
    EXPECT_EQ(s.screen, Screen::Home);
    EXPECT_FALSE(s.recap);
    // Without a recap only the screen changes.
    EXPECT_TRUE(apply_event(s, msg::FinishRecap{}).empty());
}

TEST(UiRecap, ANewRequestDropsTheRecapUnsent) {
    UiState s = at_recap(1);
    backend(s, request(0ms));
    EXPECT_EQ(s.screen, Screen::IncomingRequest);
    EXPECT_FALSE(s.recap);
}

// ---- self-update banner ----

UpdateOffer offer(bool asset) {
    UpdateOffer o{"2.0", "https://example.test/download", std::nullopt};
    if (asset) o.asset = UpdateAsset{"https://example.test/zs.exe", "ab", 10};
    return o;
}

struct BannerCase {
    const char* name;
    UiUpdateState before;
    UiMessage message;
    bool can_install;
    UiUpdateState after;
    std::vector<std::size_t> effects;
    std::optional<std::string> opened;  // the address of command 25
};

TEST(UiUpdateBanner, Transitions) {
    using namespace update;
    const auto a = offer(true), page_only = offer(false);
    const BannerCase cases[] = {
        {"offer while idle", Idle{}, msg::UpdateCheckFinished{a}, true, Available{a}, {}, {}},
        {"no offer", Idle{}, msg::UpdateCheckFinished{}, true, Idle{}, {}, {}},
        {"offer while offered", Available{page_only}, msg::UpdateCheckFinished{a}, true, Available{page_only}, {}, {}},
        {"install", Available{a}, msg::InstallUpdate{}, true, Downloading{a, 0}, {kind_install}, {}},
        {"retry", Failed{a, "x"}, msg::InstallUpdate{}, true, Downloading{a, 0}, {kind_install}, {}},
        {"no asset", Available{page_only}, msg::InstallUpdate{}, true, Idle{}, {kind_app}, a.page},
        {"not in place", Failed{a, "x"}, msg::InstallUpdate{}, false, Idle{}, {kind_app}, a.page},
        {"install when idle", Idle{}, msg::InstallUpdate{}, true, Idle{}, {}, {}},
        {"install while downloading", Downloading{a, 3}, msg::InstallUpdate{}, true, Downloading{a, 3}, {}, {}},
        {"dismiss offered", Available{a}, msg::DismissUpdate{}, true, Idle{}, {}, {}},
        {"dismiss manual", Manual{}, msg::DismissUpdate{}, true, Idle{}, {}, {}},
        {"dismiss failed", Failed{a, "x"}, msg::DismissUpdate{}, true, Idle{}, {}, {}},
        {"dismiss downloading", Downloading{a, 3}, msg::DismissUpdate{}, true, Downloading{a, 3}, {}, {}},
        {"cancel", Downloading{a, 40}, msg::CancelUpdate{}, true, Available{a}, {kind_cancel_download}, {}},
        {"cancel offered", Available{a}, msg::CancelUpdate{}, true, Available{a}, {}, {}},
        {"progress", Downloading{a, 3}, msg::UpdateProgress{42}, true, Downloading{a, 42}, {}, {}},
        {"progress capped", Downloading{a, 3}, msg::UpdateProgress{250}, true, Downloading{a, 100}, {}, {}},
        {"progress offered", Available{a}, msg::UpdateProgress{42}, true, Available{a}, {}, {}},
        {"failed", Downloading{a, 3}, msg::UpdateFinished{"disk full", false}, true, Failed{a, "disk full"}, {}, {}},
        {"failed offered", Available{a}, msg::UpdateFinished{"x", false}, true, Available{a}, {}, {}},
        {"manual", Downloading{a, 99}, msg::UpdateFinished{std::nullopt, true}, true, Manual{}, {kind_app}, a.page},
        {"manual offered", Available{a}, msg::UpdateFinished{std::nullopt, true}, true, Available{a}, {}, {}},
        {"ready, restart at home", Downloading{a, 99}, msg::UpdateFinished{}, true, Restarting{}, {kind_restart}, {}},
        {"ready from offered", Available{a}, msg::UpdateFinished{}, true, Restarting{}, {kind_restart}, {}},
        {"restarting is final", Restarting{}, msg::UpdateCheckFinished{a}, true, Restarting{}, {}, {}},
        {"check is not the reducer's", Idle{}, msg::CheckForUpdates{}, true, Idle{}, {}, {}},
    };
    for (const auto& c : cases) {
        UiState s = fresh();
        s.update_state = c.before;
        s.can_install_update = c.can_install;
        const Effects fx = apply_event(s, c.message);
        EXPECT_EQ(s.update_state, c.after) << c.name;
        EXPECT_EQ(kinds(fx), c.effects) << c.name;
        if (c.opened) {
            EXPECT_EQ(only_command<app::cmd::OpenUrl>(fx).url, *c.opened) << c.name;
        }
        if (auto* install = fx.empty() ? nullptr : std::get_if<effect::InstallUpdate>(&fx[0])) {
            EXPECT_EQ(install->offer, a) << c.name;
        }
    }
}

TEST(UiUpdateBanner, AReadyUpdateWaitsForTheHomeScreen) {
    UiState s = fresh();
    s.update_state = update::Downloading{offer(true), 50};
    backend(s, app::fx::SessionStarted{"Alice", access::PermissionSet{}, "c", "Alice"});
    EXPECT_TRUE(apply_event(s, msg::UpdateFinished{}).empty());
    EXPECT_EQ(s.update_state, UiUpdateState{update::Ready{}});
    EXPECT_TRUE(tick(s, 1s).empty());
    backend(s, ended(1));
    EXPECT_TRUE(tick(s, 2s).empty());
    EXPECT_EQ(kinds(apply_event(s, msg::FinishRecap{})), (std::vector<std::size_t>{kind_app, kind_restart}));
    EXPECT_EQ(s.update_state, UiUpdateState{update::Restarting{}});
    EXPECT_TRUE(tick(s, 3s).empty());
}

}  // namespace
}  // namespace zanur::test
