// The configuration's adjustment: fixed-limits mode, restricted mode, and launch restrictions
// on files and permissions.
#include <gtest/gtest.h>

#include "host/context/engine_config.hpp"

namespace zanur::host::context {
namespace {

struct CountingProbe final : ActivityProbe {
    std::optional<Millis> idle_time() override { return Millis{0}; }
};

std::shared_ptr<const files::FileAccess> default_files() { return std::make_shared<files::FileAccess>(); }

TEST(EngineConfigDefaults, ValuesReadByTheEngine) {
    const auto c = engine_config::make_default(nullptr);
    EXPECT_EQ(c.implementation_label.size(), 10u);
    EXPECT_EQ(c.privacy_title, "Maintenance en cours — ne pas éteindre l'ordinateur");
    EXPECT_EQ(c.privacy_hint, "Ctrl + Alt + Échap : réafficher l'écran");
    EXPECT_EQ(c.controller_ttl, Millis{180'000});
    EXPECT_EQ(c.admission_limit, 128u);
    EXPECT_EQ(c.admission_limit_per_label, 4u);
    ASSERT_TRUE(c.participants);
    EXPECT_EQ(c.participants->extra_limit, 3u);
    EXPECT_EQ(c.participants->max_pending, 2u);
    EXPECT_TRUE(c.probe_encoders && c.cursor && c.lighten && c.privacy && c.display_mode_worker && c.virtual_display);
    EXPECT_FALSE(c.hw444_main || c.no_files_mode || c.fixed_limits_mode || c.allow_exec);
    EXPECT_EQ(c.local_activity.mode, LocalActivity::Mode::Off);
    EXPECT_FALSE(c.pbkdf2_iterations);
}

TEST(EngineConfigAdjust, NothingSetChangesNothing) {
    auto c = engine_config::make_default(nullptr);
    c.file_access = default_files();
    const auto a = engine_config::adjust(c);
    EXPECT_EQ(a.file_access, c.file_access);  // the same shared record, not a copy
    EXPECT_EQ(a.default_permissions, access::PermissionSet::all());
    EXPECT_EQ(session_flags(a), (SessionFlags{true, true, true}));
}

TEST(EngineConfigAdjust, FixedLimitsModeSetsTheRosterAndStopsActivityAndApproval) {
    auto c = engine_config::make_default(nullptr);
    c.fixed_limits_mode = true;
    c.participants_extra = 5;
    c.participants.reset();
    c.access.require_approval = true;
    c.local_activity = LocalActivity{LocalActivity::Mode::Custom, std::make_shared<CountingProbe>(), Millis{50}};
    const auto a = engine_config::adjust(std::move(c));
    ASSERT_TRUE(a.participants);
    EXPECT_EQ(a.participants->extra_limit, 5u);
    EXPECT_EQ(a.participants->max_pending, 2u);
    EXPECT_EQ(a.participants->rejoin_cooldown, Millis{60'000});
    EXPECT_EQ(a.participants->control_request_cooldown, Millis{10'000});
    EXPECT_EQ(a.participants->deadline_duration, Millis{3'000});
    EXPECT_FALSE(a.access.require_approval);
    EXPECT_EQ(a.local_activity.mode, LocalActivity::Mode::Off);
    EXPECT_FALSE(a.local_activity.probe);  // the custom probe is released
}

TEST(EngineConfigAdjust, RestrictedModeTakesFilesExecAndScreenHelpersAway) {
    auto c = engine_config::make_default(nullptr);
    c.no_files_mode = true;
    c.allow_exec = true;
    c.file_access = default_files();
    const auto a = engine_config::adjust(std::move(c));
    EXPECT_FALSE(a.file_access);
    EXPECT_FALSE(a.allow_exec || a.cursor || a.lighten || a.display_mode_worker);
    EXPECT_EQ(session_flags(a), (SessionFlags{false, false, true}));
    EXPECT_FALSE(a.default_permissions.contains(access::Permission::Exec));
}

TEST(EngineConfigAdjust, RestrictionsNarrowPermissionsAndFileLimits) {
    struct Case {
        std::optional<std::uint64_t> cap;
        std::uint64_t expected;
    };
    for (const auto& k : {Case{10'000'000, 10'000'000}, Case{1ull << 30, 268'435'456}, Case{std::nullopt, 268'435'456}}) {
        auto c = engine_config::make_default(nullptr);
        auto files = std::make_shared<files::FileAccess>();
        files->blocked_extensions = {"exe", "bat"};
        c.file_access = files;
        c.restrictions = Restrictions{k.cap, {"bat", "ps1", "EXE", "ps1"}, deny_clipboard_bit};
        const auto a = engine_config::adjust(std::move(c));
        ASSERT_TRUE(a.file_access);
        EXPECT_NE(a.file_access, files);  // a new record; the one sessions may hold is untouched
        EXPECT_EQ(files->blocked_extensions.size(), 2u);
        EXPECT_EQ(a.file_access->max_file_size, k.expected);
        // Names already blocked are not listed twice; comparison is exact (case kept).
        EXPECT_EQ(a.file_access->blocked_extensions, (std::vector<std::string>{"exe", "bat", "ps1", "EXE"}));
        EXPECT_EQ(session_flags(a), (SessionFlags{true, false, true}));
        EXPECT_TRUE(a.default_permissions.contains(access::Permission::Exec));  // exec and ai are not touched
    }
}

TEST(EngineConfigAdjust, RestrictionsWithoutFilesOnlyNarrowPermissions) {
    auto c = engine_config::make_default(nullptr);
    c.restrictions = Restrictions{100, {"exe"}, deny_files_bit};
    const auto a = engine_config::adjust(std::move(c));
    EXPECT_FALSE(a.file_access);
    EXPECT_EQ(session_flags(a), (SessionFlags{false, true, true}));
}

}  // namespace
}  // namespace zanur::host::context
