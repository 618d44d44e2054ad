// Conversion of received presence messages into events, and the screening of connection
// requests: signature with the request's own key, freshness on the service clock, the client's
// start, and the replay memory.
#include <gtest/gtest.h>

#include "presence/ed25519.hpp"
#include "presence/signature.hpp"
#include "rendezvous-client/presence_client.hpp"
#include "rendezvous-client/presence_events.hpp"

namespace zanur::rendezvous_client {
namespace {

using namespace std::chrono_literals;

const SteadyInstant t0{std::chrono::hours(1000)};
constexpr std::uint64_t service_t0 = 1'800'000'000;

presence::Bytes32 key_seed(std::uint8_t b) {
    presence::Bytes32 s{};
    s.fill(b);
    return s;
}

// A signed request as a controller sends it, parsed as the client receives it.
presence::ParsedMessage request(std::uint64_t ts, std::uint8_t nonce_byte = 1, std::uint8_t key_byte = 9,
                                const std::string& extra_member = "", bool tamper = false) {
    presence::ConnectRequest r;
    r.req_id.fill(3);
    r.target = "123456789";
    r.from_id = "0123abcd-ef01-4a5b-8c9d-0123456789ab";
    r.from_pk = *presence::ed25519::public_key(key_seed(key_byte));
    r.nonce.fill(nonce_byte);
    r.ts = ts;
    presence::Message m = r;
    EXPECT_TRUE(presence::sign_message(m, key_seed(key_byte)));
    std::string text = *presence::to_canonical_json(m);
    if (!extra_member.empty()) text.insert(1, extra_member + ",");
    if (tamper) text.replace(text.find("123456789"), 9, "987654321");
    auto parsed = presence::parse_message(text);
    EXPECT_TRUE(parsed) << text;
    return std::move(parsed).value();
}

struct Screen {
    ReplayCache replay;
    ScreeningState state{ServiceClockReading{service_t0, t0}, service_t0 - 30, &replay};
    std::optional<PresenceEvent> on(const presence::ParsedMessage& m, SteadyInstant at = t0) {
        return to_event(state, at, m);
    }
};

TEST(RequestScreening, FreshnessWindowAndClientStart) {
    struct Row { std::int64_t offset; bool passed; };
    const Row rows[] = {{0, true}, {60, true}, {-30, true}, {61, false}, {-31, false} /* before start */};
    for (const auto& row : rows) {
        Screen s;
        EXPECT_EQ(s.on(request(static_cast<std::uint64_t>(static_cast<std::int64_t>(service_t0) + row.offset))).has_value(),
                  row.passed)
            << row.offset;
    }
    // Service now moves with the monotonic clock: 70 s after the welcome, +70 is fresh.
    Screen s;
    EXPECT_TRUE(s.on(request(service_t0 + 70), t0 + 70s));
    // 60 s back from service now, but before the client started: dropped.
    Screen late;
    late.state.service_start = service_t0;
    EXPECT_FALSE(late.on(request(service_t0 - 10), t0 + 50s));
}

TEST(RequestScreening, ReplaysAndSignatures) {
    Screen s;
    EXPECT_TRUE(s.on(request(service_t0, 1)));
    EXPECT_FALSE(s.on(request(service_t0 + 100, 1), t0 + 100s));   // replay within 120 s
    EXPECT_FALSE(s.on(request(service_t0 + 219, 1), t0 + 219s));   // expiry pushed by the copy at +100
    EXPECT_TRUE(s.on(request(service_t0 + 340, 1), t0 + 340s));    // 120 s after the last copy
    EXPECT_TRUE(s.on(request(service_t0, 1, 10)));                 // same nonce, another key
    const std::size_t before = s.replay.size();
    EXPECT_FALSE(s.on(request(service_t0, 2, 9, "", true)));        // changed after signing
    EXPECT_EQ(s.replay.size(), before);                             // never reaches the cache
    EXPECT_FALSE(s.on(request(service_t0, 3, 9, "\"extra\":1")));   // an added member breaks it
    EXPECT_TRUE(s.on(request(service_t0, 4, 9, "\"srv\":{\"a\":1}")));  // srv is outside the signature
}

TEST(RequestScreening, FieldsOfTheEvent) {
    Screen s;
    auto plain = s.on(request(service_t0, 5));
    ASSERT_TRUE(plain);
    const auto& r = std::get<event::IncomingRequest>(*plain);
    EXPECT_FALSE(r.host_bind);
    EXPECT_FALSE(r.resume);
    EXPECT_EQ(r.target, "123456789");
    EXPECT_EQ(r.from_pk, *presence::ed25519::public_key(key_seed(9)));

    presence::ConnectRequest c;
    c.req_id.fill(3);
    c.target = "123456789";
    c.from_id = "0123abcd-ef01-4a5b-8c9d-0123456789ab";
    c.from_pk = *presence::ed25519::public_key(key_seed(9));
    c.nonce.fill(6);
    c.ts = service_t0;
    c.host_bind = 0;
    c.resume = true;
    c.srv = canonical_json::Value(canonical_json::Object{{"k", "v"}});
    presence::Message m = c;
    ASSERT_TRUE(presence::sign_message(m, key_seed(9)));
    auto parsed = presence::parse_message(*presence::to_canonical_json(m));
    ASSERT_TRUE(parsed);
    auto e = s.on(*parsed);
    ASSERT_TRUE(e);
    const auto& full = std::get<event::IncomingRequest>(*e);
    EXPECT_EQ(full.host_bind, false);
    EXPECT_TRUE(full.resume);
    ASSERT_TRUE(full.srv);
}

TEST(PresenceEvents, KindsPassedOnOrDropped) {
    Screen s;
    auto kind_of = [&](const presence::Message& m) -> int {
        auto parsed = presence::parse_message(*presence::to_canonical_json(m));
        if (!parsed) return -2;
        auto e = s.on(*parsed);
        return e ? static_cast<int>(e->index()) : -1;
    };
    presence::ErrorMsg error;
    error.code = presence::ErrorCode::Unauthorized;
    EXPECT_EQ(kind_of(error), 5);
    EXPECT_EQ(kind_of(presence::Addresses{}), 3);
    presence::TempCode code;
    code.code = "123456789";
    code.ttl = 600;
    EXPECT_EQ(kind_of(code), 7);
    presence::WolWake wake;
    wake.order_id = "o";
    wake.macs = {"00:11:22:33:44:55"};
    EXPECT_EQ(kind_of(wake), 6);
    EXPECT_EQ(kind_of(presence::Ping{}), -1);
    EXPECT_EQ(kind_of(presence::Pong{}), -1);
    EXPECT_EQ(kind_of(presence::Bye{}), -1);
    EXPECT_EQ(kind_of(presence::PresenceAck{}), -1);
}

TEST(PresenceTimingRules, PingIntervalAndBackoff) {
    EXPECT_EQ(ping_interval_from_welcome(4), 25s);
    EXPECT_EQ(ping_interval_from_welcome(301), 25s);
    EXPECT_EQ(ping_interval_from_welcome(5), 5s);
    EXPECT_EQ(ping_interval_from_welcome(300), 300s);
    EXPECT_EQ(ping_interval_from_welcome(30), 30s);

    EXPECT_EQ(backoff_wait(1000ms, 0, std::nullopt), 800ms);
    EXPECT_EQ(backoff_wait(1000ms, 65535, std::nullopt), 1200ms);
    EXPECT_EQ(backoff_wait(1000ms, 32768, std::nullopt), 1000ms);
    EXPECT_EQ(backoff_wait(2000ms, 0, 90), 90s);      // retry-after is a floor
    EXPECT_EQ(backoff_wait(60000ms, 65535, 1), 72s);  // and only a floor
    std::chrono::milliseconds d = 1000ms;
    std::vector<long> seen;
    for (int i = 0; i < 8; ++i) {
        seen.push_back(static_cast<long>(d.count() / 1000));
        d = next_backoff(d, 1000ms);
    }
    EXPECT_EQ(seen, (std::vector<long>{1, 2, 4, 8, 16, 32, 60, 60}));
}

}  // namespace
}  // namespace zanur::rendezvous_client
