#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/backend_config.hpp"
#include "app/connection_handler.hpp"
#include "app/identity_seed.hpp"
#include "app_fakes.hpp"
#include "fixtures/temp_dir.hpp"
#include "host/files/backend.hpp"

namespace zanur::test {
namespace {

using namespace app;

class NoRandom final : public RandomSource {
public:
    bool fill(std::span<std::uint8_t>) override { return false; }
};

TEST(IdentitySeed, AValidSeedIsKeptAndAnyOtherTextIsReplacedByANewLowerCaseOne) {
    const std::string upper(64, 'A');
    settings::MemorySettingsStore store;
    (void)store.set(identity_seed_key, upper);
    OsRandom random;
    auto first = load_or_create_identity(store, random);
    ASSERT_TRUE(first);
    EXPECT_EQ(store.get(identity_seed_key), upper);  // accepted and left as it was
    EXPECT_EQ(first->public_key, load_or_create_identity(store, random)->public_key);

    for (std::string bad : {std::string(63, 'a'), std::string(65, 'a'), "+f" + std::string(62, '0'),
                            std::string(62, '0') + "g0", std::string(60, '0') + "\xC3\xA9" "00"}) {
        SCOPED_TRACE(bad);
        (void)store.set(identity_seed_key, bad);
        auto fresh = load_or_create_identity(store, random);
        ASSERT_TRUE(fresh);
        const auto saved = store.get(identity_seed_key);
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->size(), 64u);
        EXPECT_EQ(saved->find_first_not_of("0123456789abcdef"), std::string::npos);
        // The stored text gives back the same identity on the next start.
        EXPECT_EQ(load_or_create_identity(store, random)->public_key, fresh->public_key);
    }
}

TEST(IdentitySeed, NoRandomnessNoIdentityAndTheBackendDoesNotStart) {
    settings::MemorySettingsStore store;
    NoRandom none;
    EXPECT_FALSE(load_or_create_identity(store, none));

    FakeWorld world;
    auto env = world.environment();
    env.random = std::make_shared<NoRandom>();
    auto app = app::app_new(std::make_shared<settings::MemorySettingsStore>(), std::nullopt, env);
    EXPECT_FALSE(app->engine);
    EXPECT_TRUE(world.launcher.configs.empty());
}

TEST(EngineConfig, SettingsConsoleChoicesAndEnvironment) {
    auto store = std::make_shared<settings::MemorySettingsStore>();
    (void)store->set("passwordLifetime", "perLaunch");
    (void)store->set("defaultPermission.ai", "false");
    auto s = settings::load(store, std::make_shared<SystemClock>());
    ConfigInputs in;
    in.settings = &s;
    auto plain = build_engine_config(in);
    EXPECT_EQ(plain.software_name, "zanur-support-hx");  // the software name every peer shares
    EXPECT_EQ(plain.software_version, "1.0.41");
    EXPECT_FALSE(plain.access.password_lifetime);
    EXPECT_FALSE(plain.access.default_permission.contains(access::Permission::Ai));
    EXPECT_FALSE(plain.access.require_approval);
    EXPECT_EQ(plain.local_activity.mode, host::context::LocalActivity::Mode::Default);

    access::PermissionSet files;
    files.insert(access::Permission::Files);
    in.console = ConsoleOverride{files, true};
    auto console = build_engine_config(in);
    EXPECT_EQ(console.access.default_permission, files);
    EXPECT_TRUE(console.access.require_approval);

    for (const auto& [value, mode] : {std::pair<std::string, host::context::LocalActivity::Mode>{"0", host::context::LocalActivity::Mode::Off},
                                      {"00", host::context::LocalActivity::Mode::Default},
                                      {"false", host::context::LocalActivity::Mode::Default}}) {
        in.env.local_activity = value;
        EXPECT_EQ(build_engine_config(in).local_activity.mode, mode) << value;
    }
    in.env.hw444_main = "1";
    EXPECT_TRUE(build_engine_config(in).hw444_main);
    in.env.hw444_main = "true";
    EXPECT_FALSE(build_engine_config(in).hw444_main);
}

// A stream that only notes when it is closed (destroyed).
class NotedStream final : public host::net::ByteTransport {
public:
    explicit NotedStream(std::shared_ptr<int> closed) : closed_(std::move(closed)) {}
    ~NotedStream() override { ++*closed_; }
    using R = boost::asio::awaitable<Result<std::size_t, host::net::TransportError>>;
    using V = boost::asio::awaitable<Result<void, host::net::TransportError>>;
    R read_some(std::span<std::uint8_t>) override { co_return std::size_t{0}; }
    R write_some(std::span<const std::uint8_t> b) override { co_return b.size(); }
    R write_list(std::span<const std::span<const std::uint8_t>>) override { co_return std::size_t{0}; }
    bool supports_write_list() const override { return false; }
    V flush() override { co_return Result<void, host::net::TransportError>{}; }
    V shutdown() override { co_return Result<void, host::net::TransportError>{}; }

private:
    std::shared_ptr<int> closed_;
};

ConnectionReport report(ConnectionReport::Attempt attempt, std::shared_ptr<int> closed) {
    ConnectionReport r;
    r.device_id = "abc";
    r.attempt = attempt;
    r.lan = attempt == ConnectionReport::Attempt::LanTcp;
    r.peer_address = "10.0.0.9:5000";
    r.stream = std::make_unique<NotedStream>(std::move(closed));
    return r;
}

TEST(ConnectionHandler, RelayedPathsAreMarkedAndAFullInboxClosesTheConnection) {
    auto closed = std::make_shared<int>(0);
    for (auto [attempt, relayed] : {std::pair{ConnectionReport::Attempt::LanTcp, 0},
                                    {ConnectionReport::Attempt::HolePunch, 0},
                                    {ConnectionReport::Attempt::RelayUdp, 1},
                                    {ConnectionReport::Attempt::RelayTcp, 1}}) {
        auto c = wrap_connection(report(attempt, closed));
        ASSERT_TRUE(c);
        EXPECT_EQ(c->relayed, relayed);
        EXPECT_EQ(c->lan, attempt == ConnectionReport::Attempt::LanTcp ? 1 : 0);
        EXPECT_EQ(c->device_label, "device:abc");
        EXPECT_EQ(c->label, "10.0.0.9:5000");
        EXPECT_TRUE(c->transport);
    }
    EXPECT_FALSE(wrap_connection(ConnectionReport{}));  // nothing to carry

    *closed = 0;
    auto [tx, rx] = mpsc<host::net::IncomingConnection>::bounded(1);
    ConnectionHandler handler(tx.downgrade(), {});
    handler.on_connection(report(ConnectionReport::Attempt::LanTcp, closed));
    handler.on_connection(report(ConnectionReport::Attempt::LanTcp, closed));  // full: never waited for
    EXPECT_EQ(*closed, 1);
    EXPECT_TRUE(rx.try_recv());
    EXPECT_EQ(rx.try_recv().error(), RecvError::empty);
}

}  // namespace
}  // namespace zanur::test

namespace zanur::app {
namespace {

// ZANUR_FILES_ROOT names the one folder the technician's file transfers may use; anything
// unusable leaves the host without files, and without the variable every file system is served.
TEST(EngineConfig, FileServiceFollowsTheFilesRoot) {
    const ::zanur::test::TempDir scratch("zanur-files-root");
    const auto& dir = scratch.path();
    std::filesystem::create_directories(dir / "docs");
    std::ofstream(dir / "note.txt") << "hi";
    auto store = std::make_shared<settings::MemorySettingsStore>();
    auto s = settings::load(store, std::make_shared<SystemClock>());
    const auto config_with = [&](std::optional<std::string> root) {
        ConfigInputs in;
        in.settings = &s;
        in.env.files_root = std::move(root);
        return build_engine_config(in);
    };

    const auto rooted = config_with(dir.string());
    ASSERT_TRUE(rooted.file_access);
    ASSERT_TRUE(rooted.file_access->backend);
    EXPECT_EQ(rooted.file_access->backend->root_text(), dir.string());
    auto listing = rooted.file_access->backend->list_dir({});
    ASSERT_TRUE(listing);
    std::vector<std::string> names;
    for (const auto& e : *listing) names.push_back(e.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"docs", "note.txt"}));
    EXPECT_EQ(rooted.file_access->max_file_size, 268'435'456u);
    EXPECT_EQ(rooted.file_access->max_list_entries, 5'000u);
    EXPECT_EQ(rooted.file_access->max_upload_bytes, 4'294'967'296u);
    EXPECT_EQ(rooted.file_access->max_created_items, 10'000u);
    EXPECT_TRUE(rooted.file_access->allow_write);

    EXPECT_FALSE(config_with((dir / "missing").string()).file_access);
    EXPECT_FALSE(config_with((dir / "note.txt").string()).file_access);  // not a folder

    for (const auto& whole : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        const auto every = config_with(whole);
        ASSERT_TRUE(every.file_access);
        EXPECT_TRUE(every.file_access->backend->is_drive_root() || !every.file_access->backend->root_text());
    }
}

}  // namespace
}  // namespace zanur::app
