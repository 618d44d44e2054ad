// The presence WebSocket, the presence client and the service's start and stop against the
// rendezvous service double: enrolment once, the handshake, pings at the announced period,
// connection requests screened, the server's busy hint, silent peers, temporary codes, status.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <thread>

#include <boost/json/serialize.hpp>

#include "common/steady_time.hpp"
#include "fixtures/eventually.hpp"
#include "logic/settings/settings_store.hpp"
#include "net-client/tls_client.hpp"
#include "rendezvous-client/presence_client.hpp"
#include "rendezvous-client/wire.hpp"
#include "rendezvous/dev_override.hpp"
#include "rendezvous/enroll.hpp"
#include "rendezvous/io_threads.hpp"
#include "rendezvous/raw_server.hpp"
#include "rendezvous/run_coroutine.hpp"
#include "rendezvous/service.hpp"
#include "rendezvous/double/service_double.hpp"

namespace zanur::rendezvous {
namespace {

using namespace std::chrono_literals;
namespace rc = rendezvous_client;

using zanur::test::eventually;

std::int64_t count(const boost::json::object& state, const char* key) { return state.at(key).as_int64(); }

class PresenceWithDouble : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service.ok());
        auto loaded = load_ca_pem(service.ca_path());
        ASSERT_TRUE(loaded);
        tls = loaded->tls;
    }

    RendezvousConfig config() {
        RendezvousConfig c = default_config("1.0.41");
        c.presence_url = service.presence_url();
        c.api_base = service.api_base();
        c.presence_tls = c.relay_tls = c.api_tls = tls;
        c.enroller = std::make_shared<ApiEnroller>(ApiClient{c.api_base, 15s, tls});
        return c;
    }

    DeviceIdentity enrol() {
        OsRandom random;
        const std::string p = "windows", l = "Zanur Support", v = "1.0.41";
        auto id = test::run_coroutine(enroll_anonymous(ApiClient{service.api_base(), 15s, tls}, random, p, l, v));
        EXPECT_TRUE(id);
        return id ? *id : DeviceIdentity{};
    }

    rc::PresenceClientHandle start_client(const DeviceIdentity& id, rc::PresenceTiming timing = {}) {
        rc::PresenceClientConfig c;
        c.presence_url = service.presence_url();
        c.device_id = id.device_id;
        c.caps = {"relay-tcp"};
        c.wall_clock = rc::system_wall_clock();
        c.tls = tls;
        c.device_seed = id.seed;
        return rc::start_presence_client(io.executor(), std::move(c), timing);
    }

    // The next event within `limit`, polled from the test thread.
    std::optional<rc::PresenceEvent> next_event(rc::PresenceClientHandle& h, std::chrono::milliseconds limit = 15s) {
        std::optional<rc::PresenceEvent> out;
        eventually(
            [&] {
                auto r = h.events.try_recv();
                if (r) out = std::move(r).value();
                return out.has_value();
            },
            limit);
        return out;
    }

    test::ServiceDouble service;
    net_client::TlsConfig tls;
    test::IoThreads io;
};

TEST_F(PresenceWithDouble, FirstStartEnrolsOnceAndGoesOnline) {
    auto store = std::make_shared<settings::MemorySettingsStore>();
    {
        RendezvousService rdv(io.executor(), config(), store);
        ASSERT_TRUE(eventually([&] { return rdv.status().state == ServiceState::Online; })) << rdv.status().state_text.value_or("");
        const auto status = rdv.status();
        ASSERT_TRUE(status.short_id);
        EXPECT_FALSE(status.enrolling);
        EXPECT_FALSE(status.enroll_error);
        const auto devices = service.state().at("devices").as_object();
        ASSERT_EQ(devices.size(), 1u);
        EXPECT_EQ(devices.begin()->value().as_string(), *status.short_id);
        rdv.stop();
        EXPECT_EQ(rdv.status().state, ServiceState::Stopped);
        EXPECT_TRUE(service.wait_for([](const auto& s) {
            for (const auto& m : s.at("messages").as_array())
                if (m.as_object().at("msg").as_object().at("t").as_string() == "bye") return true;
            return false;
        }));
    }
    const auto stored = store->get(identity_settings_key);
    ASSERT_TRUE(stored);
    ASSERT_TRUE(identity_from_json(*stored));
    {
        RendezvousService again(io.executor(), config(), store);
        ASSERT_TRUE(eventually([&] { return again.status().state == ServiceState::Online; }));
        EXPECT_EQ(again.status().short_id, identity_from_json(*stored)->short_id);
    }
    const auto state = service.state();
    EXPECT_EQ(count(state, "enrolments"), 1);
    EXPECT_EQ(count(state, "nonce_requests"), 1);
    EXPECT_EQ(count(state, "handshakes"), 2);
    // The hello's capabilities and the first presence of each connection.
    const auto hellos = service.messages("hello");
    ASSERT_EQ(hellos.size(), 2u);
    EXPECT_EQ(boost::json::serialize(hellos[0].as_object().at("msg").as_object().at("caps")),
              R"(["quic","relay-tcp","relay-udp"])");
    EXPECT_EQ(hellos[0].as_object().at("msg").as_object().at("ver").as_string(), "0.0.0");
    for (const auto& p : service.messages("presence"))
        EXPECT_EQ(p.as_object().at("msg").as_object().at("seq").as_int64(), 1);
}

TEST_F(PresenceWithDouble, IdentitySeedStaysInAPrivateFile) {
    test::TempDir dir;
    auto opened = settings::FileSettingsStore::open(dir.path() / "Zanur Support" / "settings.json");
    ASSERT_TRUE(opened);
    settings::StoreHandle store = *opened;
    {
        RendezvousService rdv(io.executor(), config(), store);
        ASSERT_TRUE(eventually([&] { return rdv.status().short_id.has_value(); }));
        rdv.stop();
    }
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() / "Zanur Support" / "settings.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);
    EXPECT_NE(test::read_file((dir.path() / "Zanur Support" / "settings.json").string()).find("rendezvous.identity"),
              std::string::npos);
}

TEST_F(PresenceWithDouble, StatusShowsTheProblemWhenTheServiceStops) {
    auto store = std::make_shared<settings::MemorySettingsStore>();
    RendezvousService rdv(io.executor(), config(), store);
    ASSERT_TRUE(eventually([&] { return rdv.status().state == ServiceState::Online; }));
    service.stop();
    ASSERT_TRUE(eventually([&] { return rdv.status().state == ServiceState::Problem; }));
    EXPECT_EQ(rdv.status().state_text, "connexion au service perdue");
    rdv.stop();
}

TEST_F(PresenceWithDouble, TemporaryCodeFromTheService) {
    auto store = std::make_shared<settings::MemorySettingsStore>();
    service.admin({{"cmd", "set"}, {"temp_code_ttl", 600}});
    RendezvousService rdv(io.executor(), config(), store);
    ASSERT_TRUE(eventually([&] { return rdv.status().state == ServiceState::Online; }));
    const auto before = unix_seconds_now();
    rdv.set_temp_code(true);
    ASSERT_TRUE(eventually([&] { return rdv.status().temp_code.has_value(); }));
    const auto code = *rdv.status().temp_code;
    const auto issued = service.state().at("issued_codes").as_array();
    ASSERT_EQ(issued.size(), 1u);
    EXPECT_EQ(code.code, issued[0].as_string());
    EXPECT_GE(code.expires_at, before + 600);
    EXPECT_LE(code.expires_at, unix_seconds_now() + 600);
    const auto requests = service.messages("temp_code_request");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0].as_object().at("msg").as_object().contains("keep"));  // keep false is not written
    rdv.set_temp_code(false);
    ASSERT_TRUE(eventually([&] { return !rdv.status().temp_code.has_value(); }));
    EXPECT_TRUE(service.wait_for([&](const auto&) { return service.messages("temp_code_revoke").size() == 1; }));
    rdv.stop();
}

TEST_F(PresenceWithDouble, TemporaryCodeIsDroppedWhenItsLifeEnds) {
    service.admin({{"cmd", "set"}, {"temp_code_ttl", 600}});
    auto time = std::make_shared<ManualTime>();
    auto c = config();
    c.steady_time = time;
    RendezvousService rdv(io.executor(), c, std::make_shared<settings::MemorySettingsStore>());
    ASSERT_TRUE(eventually([&] { return rdv.status().state == ServiceState::Online; }));
    rdv.set_temp_code(true);
    ASSERT_TRUE(eventually([&] { return rdv.status().temp_code.has_value(); }));
    ASSERT_TRUE(time->settle());
    time->advance(599s);
    ASSERT_TRUE(time->settle());
    EXPECT_TRUE(rdv.status().temp_code.has_value());
    time->advance(1s);
    ASSERT_TRUE(time->settle());
    EXPECT_FALSE(rdv.status().temp_code.has_value());
    EXPECT_TRUE(service.messages("temp_code_revoke").empty());  // the service lets it expire too
    rdv.stop();
}

TEST_F(PresenceWithDouble, SilentServiceIsShownAfterTheWatchdog) {
    service.admin({{"cmd", "set"}, {"silent", true}});
    auto time = std::make_shared<ManualTime>();
    auto c = config();
    c.steady_time = time;
    c.presence_watchdog = 12s;
    RendezvousService rdv(io.executor(), c, std::make_shared<settings::MemorySettingsStore>());
    ASSERT_TRUE(eventually([&] { return rdv.status().state == ServiceState::Connecting; }));
    ASSERT_TRUE(time->settle());
    time->advance(11'999ms);
    ASSERT_TRUE(time->settle());
    EXPECT_EQ(rdv.status().state, ServiceState::Connecting);
    time->advance(1ms);
    ASSERT_TRUE(time->settle());
    EXPECT_EQ(rdv.status().state, ServiceState::Problem);
    EXPECT_EQ(rdv.status().state_text, "le service ne répond pas");
    rdv.stop();
}

TEST_F(PresenceWithDouble, PingsAtTheAnnouncedPeriod) {
    service.admin({{"cmd", "set"}, {"ping_interval", 5}});
    const auto id = enrol();
    auto time = std::make_shared<ManualTime>();
    rc::PresenceTiming timing;
    timing.time = time;
    auto client = start_client(id, timing);
    auto connected = next_event(client);
    ASSERT_TRUE(connected);
    ASSERT_TRUE(std::holds_alternative<rc::event::Connected>(*connected));
    // The pings the service has seen once the time moved by `step`: a presence sent after the
    // client settled arrives after any ping sent before it.
    std::size_t presences = 1;
    auto pings_after = [&](std::chrono::milliseconds step) {
        time->advance(step);
        EXPECT_TRUE(time->settle());
        rc::PresenceCommand mark = rc::command::SetState{presence::PresenceState::Available};
        EXPECT_TRUE(client.commands.try_send(std::move(mark)));
        ++presences;
        EXPECT_TRUE(service.wait_for([&](const auto&) { return service.messages("presence").size() >= presences; }));
        return service.messages("ping").size();
    };
    EXPECT_EQ(pings_after(4'999ms), 0u);
    EXPECT_EQ(pings_after(1ms), 1u);
    EXPECT_EQ(pings_after(4'999ms), 1u);
    EXPECT_EQ(pings_after(1ms), 2u);
    const auto pings = service.messages("ping");
    ASSERT_EQ(pings.size(), 2u);
    EXPECT_EQ(pings[0].as_object().at("msg").as_object().at("seq").as_int64(), 1);
    EXPECT_EQ(pings[1].as_object().at("msg").as_object().at("seq").as_int64(), 2);
    rc::PresenceCommand stop = rc::command::Shutdown{};
    (void)client.commands.try_send(std::move(stop));
}

TEST_F(PresenceWithDouble, SignedRequestsDeliveredReplayedAndStaleOnesNot) {
    const auto id = enrol();
    auto client = start_client(id);
    ASSERT_TRUE(next_event(client));  // Connected
    auto request = [&](boost::json::object spec) {
        spec["cmd"] = "connect_request";
        const auto answer = service.admin(spec);
        EXPECT_TRUE(answer.at("ok").as_bool());
        return answer.at("msg").as_object();
    };
    const auto sent = request({{"nonce", "AAAAAAAAAAAAAAAAAAAAAA"}, {"host_bind", 1}, {"resume", true},
                               {"srv", {{"route", "x"}}}});
    auto delivered = next_event(client);
    ASSERT_TRUE(delivered);
    const auto& r = std::get<rc::event::IncomingRequest>(*delivered);
    EXPECT_EQ(r.from_id, sent.at("from_id").as_string());
    EXPECT_EQ(r.host_bind, true);
    EXPECT_TRUE(r.resume);
    EXPECT_TRUE(r.srv);

    request({{"nonce", "AAAAAAAAAAAAAAAAAAAAAA"}});  // replay of the same key and nonce
    request({{"ts_offset", -120}});                   // stale
    request({{"ts_offset", 120}});                    // from the future
    request({{"bad_sig", true}});                     // changed after signing
    const auto last = request({{"ticket", "last"}});
    auto next = next_event(client);
    ASSERT_TRUE(next);
    ASSERT_TRUE(std::holds_alternative<rc::event::IncomingRequest>(*next));
    EXPECT_EQ(std::get<rc::event::IncomingRequest>(*next).req_id.size(), 8u);
    EXPECT_EQ(std::get<rc::event::IncomingRequest>(*next).from_id, last.at("from_id").as_string());
    EXPECT_FALSE(next_event(client, 300ms));
    rc::PresenceCommand stop = rc::command::Shutdown{};
    (void)client.commands.try_send(std::move(stop));
}

TEST_F(PresenceWithDouble, WallClockJumpReconnectsAtOnce) {
    const auto id = enrol();
    // The wall clock follows the manual steady clock, plus an offset the test sets.
    auto time = std::make_shared<ManualTime>();
    auto offset = std::make_shared<std::atomic<std::int64_t>>(0);
    const auto wall_start = static_cast<std::int64_t>(unix_seconds_now());
    const auto steady_start = time->now();
    rc::PresenceClientConfig c;
    c.presence_url = service.presence_url();
    c.device_id = id.device_id;
    c.wall_clock = std::make_shared<const std::function<std::uint64_t()>>([=] {
        const auto moved = std::chrono::duration_cast<std::chrono::seconds>(time->now() - steady_start).count();
        return static_cast<std::uint64_t>(wall_start + moved + offset->load());
    });
    c.tls = tls;
    c.device_seed = id.seed;
    rc::PresenceTiming timing;
    timing.clock_check = 1s;
    timing.backoff_unit = 5s;  // the manual clock never gets there: a reconnection is not the back-off's
    timing.time = time;
    auto client = rc::start_presence_client(io.executor(), std::move(c), timing);
    auto first = next_event(client);
    ASSERT_TRUE(first && std::holds_alternative<rc::event::Connected>(*first));
    offset->store(10);  // tolerated
    time->advance(1s);
    ASSERT_TRUE(time->settle());
    EXPECT_FALSE(next_event(client, 300ms));
    offset->store(11);
    time->advance(1s);
    auto gone = next_event(client, 5s);
    ASSERT_TRUE(gone && std::holds_alternative<rc::event::Disconnected>(*gone));
    auto again = next_event(client, 10s);
    ASSERT_TRUE(again && std::holds_alternative<rc::event::Connected>(*again));
    rc::PresenceCommand stop = rc::command::Shutdown{};
    (void)client.commands.try_send(std::move(stop));
}

TEST_F(PresenceWithDouble, ServerBusyHintHoldsTheNextAttempt) {
    const auto id = enrol();
    service.admin({{"cmd", "set"}, {"welcome_error", {{"code", "server_busy"}, {"retry_after", 3}}}});
    auto time = std::make_shared<ManualTime>();
    rc::PresenceTiming timing;
    timing.time = time;
    auto client = start_client(id, timing);
    auto busy = next_event(client);
    ASSERT_TRUE(busy);
    ASSERT_TRUE(std::holds_alternative<rc::event::ServiceError>(*busy));
    EXPECT_EQ(std::get<rc::event::ServiceError>(*busy).code, presence::ErrorCode::ServerBusy);
    service.admin({{"cmd", "set"}, {"welcome_error", nullptr}});
    ASSERT_TRUE(time->settle());  // waiting
    // The hint is longer than the back-off (1 s, at most 1.2 s with its jitter).
    time->advance(2'999ms);
    ASSERT_TRUE(time->settle());
    EXPECT_EQ(count(service.state(), "connections"), 1);
    time->advance(1ms);
    auto connected = next_event(client, 20s);
    ASSERT_TRUE(connected);
    EXPECT_TRUE(std::holds_alternative<rc::event::Connected>(*connected));
    EXPECT_EQ(count(service.state(), "connections"), 2);
    rc::PresenceCommand stop = rc::command::Shutdown{};
    (void)client.commands.try_send(std::move(stop));
}

TEST_F(PresenceWithDouble, UnknownDeviceIsRefused) {
    DeviceIdentity stranger;
    stranger.seed.fill(5);
    stranger.device_id = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
    auto client = start_client(stranger);
    auto refused = next_event(client);
    ASSERT_TRUE(refused);
    ASSERT_TRUE(std::holds_alternative<rc::event::ServiceError>(*refused));
    EXPECT_EQ(std::get<rc::event::ServiceError>(*refused).code, presence::ErrorCode::Unauthorized);
    rc::PresenceCommand stop = rc::command::Shutdown{};
    (void)client.commands.try_send(std::move(stop));
}

TEST_F(PresenceWithDouble, SilentServiceIsGivenUpAndTriedAgain) {
    const auto id = enrol();
    service.admin({{"cmd", "set"}, {"silent", true}});
    auto time = std::make_shared<ManualTime>();
    rc::PresenceTiming timing;
    timing.handshake_wait = 10s;
    timing.backoff_unit = 1s;
    timing.time = time;
    auto client = start_client(id, timing);
    auto connections = [&] { return count(service.state(), "connections"); };
    for (std::int64_t attempt = 1; attempt <= 3; ++attempt) {
        ASSERT_TRUE(service.wait_for([&](const auto&) { return connections() == attempt; }));
        ASSERT_TRUE(time->settle());  // waiting for the welcome
        time->advance(9'999ms);
        ASSERT_TRUE(time->settle());
        EXPECT_EQ(connections(), attempt);
        time->advance(1ms);  // given up: the back-off of 1, 2, 4 s, at most 1.2 times that with its jitter
        ASSERT_TRUE(time->settle());
        time->advance(1'200ms * (1 << (attempt - 1)));
    }
    ASSERT_TRUE(service.wait_for([&](const auto&) { return connections() == 4; }));
    rc::PresenceCommand stop = rc::command::Shutdown{};
    (void)client.commands.try_send(std::move(stop));
}

TEST(PresenceWire, SilentTcpListenerTimesOut) {
    test::RawServer silent("", test::RawServer::After::KeepOpen, true);
    const std::string url = "ws://127.0.0.1:" + std::to_string(silent.port()) + "/v1/presence";
    const auto started = std::chrono::steady_clock::now();
    auto r = test::run_coroutine(rc::connect_presence(url, nullptr, 700ms));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, rc::WireError::Kind::TimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 650ms);
}

TEST(PresenceWire, UrlChecksBeforeTheNetwork) {
    struct Row { const char* url; bool tls; const char* text; };
    const Row rows[] = {
        {"wss://127.0.0.1:1/v1/presence", false, "wss:// requires a TLS config"},
        {"https://127.0.0.1/v1/presence", true, "unsupported URL scheme"},
        {"ftp://127.0.0.1/", true, "unsupported URL scheme"},
        {"ws:///v1/presence", false, "URL without host"},
    };
    for (const auto& row : rows) {
        const net_client::TlsConfig tls = row.tls ? net_client::tls_client_config() : nullptr;
        auto r = test::run_coroutine(rc::connect_presence(row.url, tls, 2s));
        ASSERT_FALSE(r) << row.url;
        EXPECT_EQ(r.error(), (rc::WireError{rc::WireError::Kind::Failed, row.text})) << row.url;
    }
    std::uint16_t closed_port;
    {
        test::RawServer gone("", test::RawServer::After::Close);
        closed_port = gone.port();
    }
    auto refused = test::run_coroutine(rc::connect_presence("ws://127.0.0.1:" + std::to_string(closed_port) + "/", nullptr, 2s));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, rc::WireError::Kind::Failed);
}

}  // namespace
}  // namespace zanur::rendezvous
