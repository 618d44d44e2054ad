// The controller registry: live and cut entries, generations, resume and expiry, and the
// key's text form.
#include <gtest/gtest.h>

#include "host/context/registry.hpp"

namespace zanur::host::context {
namespace {

using namespace std::chrono_literals;
using core::RegistryMode;

core::Key32 key_of(std::uint8_t b) {
    core::Key32 k{};
    k.fill(b);
    return k;
}

InsertRequest request(std::uint8_t key, core::ConnectionId connection, bool resume = false, std::uint64_t generation = 0) {
    InsertRequest q;
    q.resume = resume;
    q.resume_generation = generation;
    q.key_text = "dev-" + std::to_string(key);
    q.key = key_of(key);
    q.connection = connection;
    q.verifier = std::make_shared<const vexo::channel::PasswordVerifier>();
    return q;
}

struct RegistryTest : ::testing::Test {
    Instant t0 = Instant{} + 1000s;
    ControllerRegistry reg{60s};
};

TEST_F(RegistryTest, SecondConnectionOfALiveControllerJoinsInParallel) {
    const auto g = reg.insert(request(1, 10), t0);
    EXPECT_EQ(reg.insert(request(1, 11), t0), g);
    const auto* e = reg.find(key_of(1));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->main_connection, 10u);
    EXPECT_EQ(e->parallel, std::set<core::ConnectionId>{11});

    // Mode 1 only drops a parallel connection from the set; mode 2 removes the whole entry.
    EXPECT_FALSE(reg.mark_connection_ended(11, RegistryMode::RemoveMain, false, {}, t0));
    ASSERT_TRUE(reg.find(key_of(1)));
    EXPECT_TRUE(reg.find(key_of(1))->parallel.empty());
    reg.insert(request(1, 12), t0);
    EXPECT_FALSE(reg.mark_connection_ended(12, RegistryMode::RemoveAny, false, {}, t0));
    EXPECT_FALSE(reg.find(key_of(1)));
}

TEST_F(RegistryTest, CutEntryResumesWithItsGenerationOnlyUntilTheDeadline) {
    const auto g = reg.insert(request(1, 10), t0);
    access::PermissionSet perms;
    perms.insert(access::Permission::Clipboard);
    const auto deadline = reg.mark_connection_ended(10, RegistryMode::Keep, false, perms, t0);
    ASSERT_TRUE(deadline);
    EXPECT_EQ(*deadline, t0 + 60s);
    EXPECT_EQ(reg.find(key_of(1))->saved_permissions, perms);
    EXPECT_FALSE(reg.find(key_of(1))->was_controller);

    // A stale generation makes a new entry with a new generation; the old ticket is dead.
    auto stale = reg.lookup_generation(key_of(1), t0 + 1s);
    ASSERT_TRUE(stale);
    EXPECT_EQ(stale->generation, g);
    EXPECT_FALSE(reg.get_live(key_of(1), g + 5, t0));

    EXPECT_EQ(reg.insert(request(1, 20, true, g), t0 + 2s), g);
    const auto* e = reg.find(key_of(1));
    EXPECT_TRUE(e->live);
    EXPECT_EQ(e->main_connection, 20u);
    EXPECT_FALSE(e->deadline);

    reg.mark_connection_ended(20, RegistryMode::Keep, true, {}, t0 + 10s);
    const auto g2 = reg.insert(request(1, 21, true, g + 7), t0 + 11s);
    EXPECT_GT(g2, g);

    // Expiry: a deadline equal to now counts as passed.
    reg.mark_connection_ended(21, RegistryMode::Keep, true, {}, t0 + 20s);
    EXPECT_TRUE(reg.lookup_generation(key_of(1), t0 + 79s));
    EXPECT_FALSE(reg.lookup_generation(key_of(1), t0 + 80s));
}

TEST_F(RegistryTest, RemovalsRespectGenerationAndState) {
    const auto g = reg.insert(request(1, 10), t0);
    EXPECT_FALSE(reg.remove_if_generation(key_of(1), g + 1));
    EXPECT_FALSE(reg.purge_marked(key_of(1)));  // live entries are not forgotten
    EXPECT_FALSE(reg.purge_marked(std::nullopt));
    reg.refresh(key_of(1), g, false, {}, t0);
    EXPECT_FALSE(reg.find(key_of(1))->live);
    EXPECT_TRUE(reg.purge_marked(key_of(1)));
    reg.insert(request(2, 11), t0);
    EXPECT_TRUE(reg.remove(std::nullopt));
    EXPECT_EQ(reg.size(), 0u);
}

TEST_F(RegistryTest, SortedSnapshotPutsDeadlinesFirstThenKeys) {
    reg.insert(request(9, 1), t0);
    reg.insert(request(3, 2), t0);
    reg.insert(request(5, 3), t0);
    reg.insert(request(7, 4), t0);
    reg.mark_connection_ended(3, RegistryMode::Keep, false, {}, t0 + 5s);  // key 5, later deadline
    reg.mark_connection_ended(4, RegistryMode::Keep, false, {}, t0 + 1s);  // key 7, sooner deadline
    const auto rows = reg.snapshot_sorted(t0 + 2s);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].id, core::key_text_form(key_of(7)));
    EXPECT_EQ(*rows[0].expires_at, t0 + 61s);
    EXPECT_EQ(rows[1].id, core::key_text_form(key_of(5)));
    // Without deadlines, by text form: key 3 ("AwMD...") sorts before key 9 ("CQkJ...").
    EXPECT_EQ(rows[2].id, core::key_text_form(key_of(3)));
    EXPECT_EQ(rows[3].id, core::key_text_form(key_of(9)));
    EXPECT_FALSE(rows[3].expires_at);
}

TEST(KeyText, FormAndDecoding) {
    EXPECT_EQ(core::key_text_form(core::Key32{}), std::string(43, 'A'));
    core::Key32 k{};
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i * 37 + 250);
    const auto text = core::key_text_form(k);
    EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    EXPECT_EQ(core::decode_id32(text), k);
    EXPECT_EQ(core::decode_id32(text + "="), k);
    const std::string thirty_one(42, 'A'), thirty_three(44, 'A');
    for (const std::string& bad : {thirty_one, thirty_three, text.substr(0, 20) + "=" + text.substr(21),
                                   text.substr(0, 42) + "+", std::string(42, 'A') + "B"})
        EXPECT_FALSE(core::decode_id32(bad)) << bad;
}

TEST(ArrivalTracker, LatenessAgainstTheTenMillisecondTick) {
    ArrivalTracker t;
    const Instant i0{};
    registry::record_arrival(t, 1'000'000, i0);
    registry::record_arrival(t, 1'025'000, i0 + 25ms);
    ASSERT_EQ(t.samples.size(), 2u);
    EXPECT_EQ(t.samples[0].lateness_us, 0u);
    EXPECT_EQ(t.samples[1].lateness_us, 15'000u);
    EXPECT_EQ(t.next_deadline, i0 + 35ms);
    registry::record_arrival(t, 1'600'000, i0 + 600ms);
    EXPECT_EQ(t.samples.size(), 1u);  // older than half a second
}

}  // namespace
}  // namespace zanur::host::context
