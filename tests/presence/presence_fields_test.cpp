#include <gtest/gtest.h>

#include "presence/codec.hpp"
#include "presence/presence_samples.hpp"

namespace zanur::presence {
namespace {

using samples::with_member;
using namespace samples::kinds;

std::string repeat_list(std::size_t n, const std::string& item) {
    std::string out = "[";
    for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + item;
    return out + "]";
}

std::string addr_json(const std::string& ip, const std::string& port, const std::string& kind = "\"host\"") {
    return R"({"ip":)" + ip + R"(,"kind":)" + kind + R"(,"port":)" + port + "}";
}
const std::string good_addr = addr_json("\"10.0.0.2\"", "4000");

std::string relay_json(const std::string& extra = "") {
    return R"({"region":"eu","relay_id":"AAAAAAAAAAAAAAAAAAAAAA")" + extra + "}";
}

std::string quoted_bytes(std::size_t n_chars, char c = 'A') { return "\"" + std::string(n_chars, c) + "\""; }

struct FieldCase {
    std::size_t kind;
    std::string key;
    std::optional<std::string> value;  // raw JSON text; nothing takes the member out
    bool reads;
};

std::string describe(const FieldCase& c) {
    return std::string(kind_names()[c.kind]) + " " + c.key + " = " + c.value.value_or("<absent>");
}

void run_cases(const std::vector<FieldCase>& cases, bool bare = false) {
    for (const auto& c : cases) {
        const Message base = bare ? samples::bare(c.kind) : samples::every_kind()[c.kind];
        const std::string text = with_member(base, c.key, c.value);
        auto r = parse_message(text);
        EXPECT_EQ(r.ok(), c.reads) << describe(c) << "\n  text: " << text;
        if (!r.ok()) {
            EXPECT_EQ(r.error(), PresenceProtoError::Malformed) << describe(c);
        }
    }
}

TEST(PresenceFields, SessionMessages) {
    std::vector<FieldCase> cases;
    for (const char* key : {"v", "server_nonce", "server_time", "observed_ip", "versions", "max_frame", "ping_interval"})
        cases.push_back({kWelcome, key, std::nullopt, false});
    cases.insert(cases.end(), {
        {kWelcome, "versions", "[1,256]", false},
        {kWelcome, "versions", "\"AQ\"", false},
        {kWelcome, "versions", "[]", true},
        {kWelcome, "versions", "null", false},
        {kWelcome, "ping_interval", "4294967295", true},
        {kWelcome, "ping_interval", "4294967296", false},
        {kWelcome, "observed_ip", "\"no address at all\"", true},
        {kWelcome, "observed_ip", "7", false},
        {kWelcome, "server_nonce", quoted_bytes(22), true},
        {kWelcome, "server_nonce", quoted_bytes(20), false},  // 15 bytes
        {kWelcome, "server_nonce", quoted_bytes(23), false},  // 17 bytes
        {kHello, "id", "\"0123ABCD-ef01-4a5b-8c9d-0123456789ab\"", false},
        {kHello, "id", "\"0123abcd-ef01-4a5b-8c9d-0123456789a\"", false},
        {kHello, "addrs", repeat_list(16, good_addr), true},
        {kHello, "addrs", repeat_list(17, good_addr), false},
        {kHello, "caps", "[1]", false},
        {kHello, "caps", "\"quic\"", false},
        {kHello, "caps", "[]", true},
        {kHello, "sig", quoted_bytes(86), true},
        {kHello, "sig", quoted_bytes(85), false},
        {kHello, "sig", quoted_bytes(87), false},
        {kHello, "sig", "\"" + std::string(86, 'A') + "==\"", false},
        {kHello, "pk", quoted_bytes(43), true},
        {kHello, "pk", "\"" + std::string(42, 'A') + "B\"", false},  // unused bits set
        {kPresence, "state", "\"away\"", true},
        {kPresence, "state", "\"Away\"", false},
        {kPresence, "state", "2", false},
        {kPresence, "addrs", "[" + addr_json("\"10.0.0.2\"", "0") + "]", false},
        {kPresence, "seq", "9007199254740991", true},
        {kPresence, "seq", "9007199254740992", false},
        {kPresenceAck, "ttl", "4294967295", true},
        {kPresenceAck, "ttl", "4294967296", false},
        {kPing, "seq", "9007199254740991", true},
        {kPing, "seq", "9007199254740992", false},
        {kPing, "seq", "-1", false},
        {kPing, "x", "[1,2]", true},
        {kPong, "x", "[1,2]", true},
        {kPong, "v", "7", true},
        {kBye, "reason", "\"normal\"", true},
        {kBye, "reason", "\"protocol_error\"", true},
        {kBye, "reason", "\"Normal\"", false},
        {kBye, "reason", "null", false},
        {kBye, "reason", std::nullopt, false},
        {kError, "code", std::nullopt, false},
        {kError, "code", "\"teapot\"", false},
        {kError, "code", "\"rate_limited\"", true},
        {kError, "ref", "null", true},
        {kError, "ref", R"({"a":[1,"b"]})", true},
        {kError, "ref", "[1]", true},
        {kError, "ref", "\"x\"", true},
        {kError, "ref", "12", true},
        {kError, "ref", "false", true},
        {kError, "retry_after", "null", true},
        {kError, "retry_after", "-1", false},
        {kError, "retry_after", "\"30\"", false},
    });
    run_cases(cases);

    auto error = parse_message(R"({"code":"server_busy","t":"error","v":1})");
    ASSERT_TRUE(error.ok());
    EXPECT_EQ(error->message, Message(ErrorMsg{.v = 1, .code = ErrorCode::ServerBusy, .ref = {}, .retry_after = {}}));
    EXPECT_EQ(parse_message(R"({"code":"server_busy","t":"error","v":1,"ref":null,"retry_after":null})")->message,
              error->message);
}

TEST(PresenceFields, ConnectionMessages) {
    const std::vector<FieldCase> cases = {
        {kConnectRequest, "ticket", "null", true},
        {kConnectRequest, "ticket", "5", false},
        {kConnectRequest, "host_bind", "null", true},
        {kConnectRequest, "host_bind", "0", true},
        {kConnectRequest, "host_bind", "255", true},
        {kConnectRequest, "host_bind", "256", false},
        {kConnectRequest, "srv", "null", true},
        {kConnectRequest, "resume", "null", false},
        {kConnectRequest, "resume", "false", true},
        {kConnectRequest, "resume", "1", false},
        {kConnectRequest, "resume", "\"true\"", false},
        {kConnectRequest, "req_id", "\"AAAAAAAAAAA\"", true},
        {kConnectRequest, "req_id", "\"AAAAAAAAAAA=\"", false},
        {kConnectRequest, "req_id", "\"AAAAAAAAAAAA\"", false},
        {kConnectRequest, "target", "\"123456789\"", true},
        {kConnectRequest, "target", "\"12345678\"", false},
        {kConnectRequest, "target", "\"1234567890\"", false},
        {kConnectRequest, "target", "123456789", false},
        {kConnectRequest, "from_id", "\"0123ABCD-EF01-4A5B-8C9D-0123456789AB\"", false},
        {kConnectRequest, "from_id", "\"0123abcd-ef01-4a5b-8c9d-0123456789ab\"", true},
        {kConnectRequest, "addrs", repeat_list(16, good_addr), true},
        {kConnectRequest, "addrs", repeat_list(17, good_addr), false},
        {kConnectRequest, "ts", "1.5", false},
        {kConnectRequest, "ts", "-1", false},
        {kConnectRequest, "ts", "9007199254740991", true},
        {kConnectRequest, "nonce", quoted_bytes(22), true},
        {kConnectRequest, "from_pk", quoted_bytes(43), true},
        {kConnectRequest, "sig", std::nullopt, false},
        {kConnectReady, "addrs", repeat_list(16, good_addr), true},
        {kConnectReady, "addrs", repeat_list(17, good_addr), false},
        {kConnectReady, "host_pk", "null", true},
        {kConnectReady, "host_pk", quoted_bytes(22), false},
        {kAcceptPath, "addrs", repeat_list(16, good_addr), true},
        {kAcceptPath, "addrs", repeat_list(17, good_addr), false},
        {kConnectFailed, "code", "\"rate_limited\"", true},
        {kConnectFailed, "code", "\"declined\"", false},
        {kBusy, "reason", "\"declined\"", true},
        {kBusy, "reason", "\"away\"", true},
        {kBusy, "reason", "\"rate_limited\"", false},
        {kAddresses, "addrs", repeat_list(32, good_addr), true},
        {kAddresses, "addrs", repeat_list(33, good_addr), false},
        {kAddresses, "punch_at_ms", "null", true},
        {kAddresses, "punch_at_ms", std::nullopt, true},
        {kAddresses, "session_id", quoted_bytes(22), true},
        {kAddresses, "session_id", quoted_bytes(21), false},
        {kAddresses, "session_id", quoted_bytes(23), false},
        {kAddresses, "session_id", "\"" + std::string(21, 'A') + "B\"", false},
        {kAddresses, "session_id", "\"" + std::string(22, 'A') + "=\"", false},
        {kAddresses, "session_id", "\"" + std::string(22, 'A') + "==\"", false},
        {kAddresses, "session_id", "\"+" + std::string(20, 'A') + "A\"", false},
        {kAddresses, "session_id", "\"/" + std::string(20, 'A') + "A\"", false},
        {kAddresses, "session_id", "\"-" + std::string(20, 'A') + "A\"", true},
    };
    run_cases(cases);
}

TEST(PresenceFields, CandidateAddresses) {
    struct AddrCase {
        std::string json;
        bool reads;
    };
    const std::vector<AddrCase> cases = {
        {addr_json("\"10.0.0.2\"", "1"), true},
        {addr_json("\"10.0.0.2\"", "65535"), true},
        {addr_json("\"10.0.0.2\"", "0"), false},
        {addr_json("\"10.0.0.2\"", "65536"), false},
        {addr_json("\"10.0.0.2\"", "\"80\""), false},
        {addr_json("\"10.0.0.2\"", "null"), false},
        {addr_json("\"2001:DB8::1\"", "80"), true},
        {addr_json("\"[2001:db8::1]\"", "80"), false},
        {addr_json("\"10.0.0.2:80\"", "80"), false},
        {addr_json("\"fe80::1%eth0\"", "80"), false},
        {addr_json("\"example.net\"", "80"), false},
        {addr_json("167772162", "80"), false},
        {addr_json("\"10.0.0.2\"", "80", "\"srflx\""), true},
        {addr_json("\"10.0.0.2\"", "80", "\"SRFLX\""), false},
        {addr_json("\"10.0.0.2\"", "80", "0"), false},
        {R"({"ip":"10.0.0.2","kind":"relay","port":80,"prio":5})", true},
        {R"({"ip":"10.0.0.2","port":80})", false},
        {R"({"kind":"host","port":80})", false},
        {R"(["host","10.0.0.2",80])", false},
    };
    for (const auto& c : cases) {
        const std::string text = with_member(samples::every_kind()[kAddresses], "addrs", "[" + c.json + "]");
        EXPECT_EQ(parse_message(text).ok(), c.reads) << c.json;
    }
    // Textual forms come back in the written form.
    const std::string text = with_member(samples::every_kind()[kAddresses], "addrs",
                                         "[" + addr_json("\"::FFFF:10.1.2.3\"", "9") + "," +
                                             addr_json("\"2001:DB8:0:0:0:0:0:1\"", "9") + "]");
    auto parsed = parse_message(text);
    ASSERT_TRUE(parsed.ok());
    const auto& addrs = std::get<Addresses>(parsed->message).addrs;
    EXPECT_FALSE(addrs[0].ip.is_v4());
    const std::string again = *to_canonical_json(parsed->message);
    EXPECT_NE(again.find(R"("ip":"::ffff:10.1.2.3")"), std::string::npos) << again;
    EXPECT_NE(again.find(R"("ip":"2001:db8::1")"), std::string::npos) << again;
}

TEST(PresenceFields, OptionalsFlagsAndListsReadAsTheirDefaults) {
    const Message bare = samples::bare(kConnectRequest);
    auto read = [](const std::string& text) { return std::get<ConnectRequest>(parse_message(text)->message); };
    const ConnectRequest absent = read(*to_canonical_json(bare));
    EXPECT_FALSE(absent.ticket);
    EXPECT_FALSE(absent.host_bind);
    EXPECT_FALSE(absent.resume);
    EXPECT_FALSE(absent.srv);
    EXPECT_EQ(read(with_member(bare, "ticket", "null")), absent);
    EXPECT_EQ(read(with_member(bare, "host_bind", "null")), absent);
    EXPECT_EQ(read(with_member(bare, "srv", "null")), absent);
    EXPECT_EQ(read(with_member(bare, "resume", "false")), absent);
    EXPECT_EQ(read(with_member(bare, "host_bind", "0")).host_bind, std::optional<std::uint8_t>(0));
    EXPECT_TRUE(read(with_member(bare, "resume", "true")).resume);

    const Message allocate = samples::bare(kRelayAllocate);
    auto avoid = [](const std::string& text) { return std::get<RelayAllocate>(parse_message(text)->message).avoid; };
    EXPECT_TRUE(avoid(with_member(allocate, "avoid", "[]")).empty());
    EXPECT_TRUE(avoid(with_member(allocate, "avoid", std::nullopt)).empty());
    EXPECT_FALSE(parse_message(with_member(allocate, "avoid", "null")).ok());
    EXPECT_FALSE(parse_message(with_member(allocate, "avoid", "[\"AAAA\"]")).ok());

    const Message request = samples::bare(kTempCodeRequest);
    EXPECT_FALSE(std::get<TempCodeRequest>(parse_message(*to_canonical_json(request))->message).keep);
    EXPECT_FALSE(parse_message(with_member(request, "keep", "null")).ok());
    EXPECT_FALSE(parse_message(with_member(request, "keep", "1")).ok());
}

TEST(PresenceFields, RelayGrantChecks) {
    const std::string token_512 = "\"srt." + std::string(512 - 6, 'A') + ".x\"";
    const std::string token_513 = "\"srt." + std::string(513 - 6, 'A') + ".x\"";
    const std::vector<FieldCase> cases = {
        {kRelayGrant, "relays", "[]", false},
        {kRelayGrant, "relays", repeat_list(4, relay_json()), true},
        {kRelayGrant, "relays", repeat_list(5, relay_json()), false},
        {kRelayGrant, "relays", repeat_list(1, relay_json(R"(,"udp":[],"tcp":[],"ws":[])")), true},
        {kRelayGrant, "relays", repeat_list(1, relay_json(R"(,"udp":null)")), false},
        {kRelayGrant, "relays", repeat_list(1, relay_json(R"(,"udp":[1])")), false},
        {kRelayGrant, "relays", repeat_list(1, relay_json(R"(,"quota":null)")), true},
        {kRelayGrant, "relays",
         repeat_list(1, relay_json(R"(,"quota":{"max_packets_per_s":4294967295,"max_bytes_per_s":1})")), true},
        {kRelayGrant, "relays",
         repeat_list(1, relay_json(R"(,"quota":{"max_packets_per_s":4294967296,"max_bytes_per_s":1})")), false},
        {kRelayGrant, "relays", repeat_list(1, relay_json(R"(,"quota":{"max_packets_per_s":1})")), false},
        {kRelayGrant, "relays", repeat_list(1, R"({"region":"eu"})"), false},
        {kRelayGrant, "token", token_512, true},
        {kRelayGrant, "token", token_513, false},
        {kRelayGrant, "expires_at", std::nullopt, false},
    };
    ASSERT_EQ(token_512.size(), 514u);
    run_cases(cases);
    auto grant = parse_message(with_member(samples::every_kind()[kRelayGrant], "relays", repeat_list(1, relay_json())));
    ASSERT_TRUE(grant.ok());
    const RelayInfo& info = std::get<RelayGrant>(grant->message).relays.at(0);
    EXPECT_TRUE(info.udp.empty() && info.tcp.empty() && info.ws.empty());
    EXPECT_FALSE(info.quota);
}

TEST(PresenceFields, WakeOnLanAndTemporaryCode) {
    std::vector<FieldCase> cases = {
        {kWolInfo, "ifaces", "[]", true},
        {kWolInfo, "ifaces", repeat_list(4, R"({"net":"10.0.0.0/8","kind":"other"})"), true},
        {kWolInfo, "ifaces", repeat_list(5, R"({"net":"10.0.0.0/8","kind":"other"})"), false},
        {kWolInfo, "ifaces", R"([{"net":"10.0.0.0/8","kind":"wifi","mac":null}])", true},
        {kWolInfo, "ifaces", R"([{"kind":"wifi","mac":"aa:bb:cc:dd:ee:ff"}])", false},
        {kWolInfo, "ifaces", R"([{"net":"10.0.0.0/8"}])", false},
        {kWolInfo, "ifaces", R"([{"net":"10.0.0.0/8","kind":"wifi","mac":"AA:BB:CC:DD:EE:FF"}])", false},
        {kWolWake, "macs", "[]", false},
        {kWolWake, "macs", repeat_list(8, "\"aa:bb:cc:dd:ee:ff\""), true},
        {kWolWake, "macs", repeat_list(9, "\"aa:bb:cc:dd:ee:ff\""), false},
        // One MAC that fails the check makes the whole order malformed: none of it is woken.
        {kWolWake, "macs", R"(["aa:bb:cc:dd:ee:ff","AA:BB:CC:DD:EE:FF"])", false},
        {kWolWake, "macs", R"(["aa:bb:cc:dd:ee:ff","aa:bb:cc:dd:ee"])", false},
        {kTempCode, "code", "\"000000001\"", true},
        {kTempCode, "code", "\"12345678\"", false},
        {kTempCode, "code", "\"1234567890\"", false},
        {kTempCode, "code", "\"12345678a\"", false},
        {kTempCode, "ttl", "4294967295", true},
        {kTempCode, "ttl", "4294967296", false},
    };
    struct Text {
        const char* text;
        bool ok;
    };
    for (const Text& net : std::initializer_list<Text>{
             {"10.0.0.0/8", true}, {"172.31.0.0/16", true}, {"172.16.0.0/12", true}, {"192.168.1.0/24", true},
             {"192.168.255.252/30", true}, {"172.32.0.0/16", false}, {"172.15.0.0/16", false}, {"10.0.0.0/7", false},
             {"10.0.0.0/31", false}, {"10.0.0.0/08", false}, {"010.0.0.0/8", false}, {"192.168.1.1/24", false},
             {"192.168.1.5/24", false}, {"10.0.0.0/+8", false}, {"10.0.0.0", false}, {"10.0.0.0/", false},
             {"10.0.0.0/8/8", false}, {"8.8.8.0/24", false}, {"192.169.0.0/16", false},
             {"10.0.0.0/4294967304", false}, {" 10.0.0.0/8", false}})
        cases.push_back({kWolInfo, "ifaces", std::string(R"([{"kind":"ethernet","net":")") + net.text + "\"}]", net.ok});
    for (const Text& id : std::initializer_list<Text>{{"a-1", true},
                                                      {"A", true},
                                                      {"a_1", false},
                                                      {"", false},
                                                      {"a 1", false},
                                                      {"\xc3\xa9", false}})
        cases.push_back({kWolWake, "order_id", std::string("\"") + id.text + "\"", id.ok});
    cases.push_back({kWolWake, "order_id", "\"" + std::string(64, 'x') + "\"", true});
    cases.push_back({kWolWake, "order_id", "\"" + std::string(65, 'x') + "\"", false});
    for (const Text& mac : std::initializer_list<Text>{{"aa:bb:cc:dd:ee:ff", true},
                                                       {"00:1a:2b:3c:4d:5e", true},
                                                       {"AA:BB:CC:DD:EE:FF", false},
                                                       {"aa-bb-cc-dd-ee-ff", false},
                                                       {"aa:bb:cc:dd:ee", false},
                                                       {"aa:bb:cc:dd:ee:ff:00", false},
                                                       {"aabb:cc:dd:ee:ff:", false},
                                                       {"a:bb:cc:dd:ee:fff", false},
                                                       {"gg:bb:cc:dd:ee:ff", false}}) {
        cases.push_back({kWolWake, "macs", std::string("[\"") + mac.text + "\"]", mac.ok});
        cases.push_back({kWolInfo, "ifaces",
                         std::string(R"([{"kind":"other","net":"10.0.0.0/8","mac":")") + mac.text + "\"}]", mac.ok});
    }
    run_cases(cases);
    EXPECT_EQ(std::get<TempCode>(parse_message(with_member(samples::every_kind()[kTempCode], "code", "\"000000001\""))
                                     ->message)
                  .code,
              "000000001");
}

}  // namespace
}  // namespace zanur::presence
