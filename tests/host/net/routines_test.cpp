// The listener's small routines: address texts and admission counts.
#include <gtest/gtest.h>

#include <deque>
#include <map>

#include <boost/asio/ip/address.hpp>

#include "host/net/addresses.hpp"
#include "host/net/admission.hpp"

namespace zanur::host::net {
namespace {

namespace ip = boost::asio::ip;

TEST(IpText, MappedAddressesReadAsIpv4) {
    EXPECT_EQ(ip_text(ip::make_address("::ffff:192.168.1.5")), "192.168.1.5");
    EXPECT_EQ(ip_text(ip::make_address("::ffff:192.0.2.7")), "192.0.2.7");
    EXPECT_EQ(ip_text(ip::make_address("::1")), "::1");
    EXPECT_EQ(ip_text(ip::make_address("2001:db8::1")), "2001:db8::1");
    EXPECT_EQ(ip_text(ip::make_address("10.0.0.7")), "10.0.0.7");
}

TEST(LocalAddresses, LoopbackListenerShowsOnlyLoopback) {
    EXPECT_EQ(local_addresses({ip::make_address("127.0.0.1"), 21118}), std::vector<std::string>{"127.0.0.1:21118"});
    EXPECT_EQ(local_addresses({ip::make_address("127.0.0.5"), 4000}), std::vector<std::string>{"127.0.0.1:4000"});
}

TEST(LocalAddresses, AnyAddressListenerEndsWithLoopback) {
    const auto list = local_addresses({ip::address_v4::any(), 21118});
    ASSERT_FALSE(list.empty());
    EXPECT_LE(list.size(), 2u);
    EXPECT_EQ(list.back(), "127.0.0.1:21118");
    if (list.size() == 2) {
        // The routed interface's address, never the unspecified one.
        EXPECT_TRUE(list.front().ends_with(":21118"));
        EXPECT_FALSE(list.front().starts_with("0.0.0.0"));
    }
}

const AdmissionClock::time_point t0{std::chrono::hours(1)};

TEST(Admission, GlobalAndPerLabelLimitsWithRelease) {
    auto counters = std::make_shared<AdmissionCounters>();
    std::vector<AdmissionGuard> held;
    for (std::uint64_t i = 0; i < 4; ++i) {
        auto a = admit_connection(counters, "10.0.0.1", i, t0, 16, 4);
        ASSERT_TRUE(a);
        EXPECT_FALSE(a->displaced);
        EXPECT_TRUE(a->guard.advance(AdmissionStage::Authenticated));
        held.push_back(std::move(a->guard));
    }
    EXPECT_FALSE(admit_connection(counters, "10.0.0.1", 4, t0, 16, 4));  // per-label limit
    auto other = admit_connection(counters, "10.0.0.2", 5, t0, 5, 4);
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->guard.advance(AdmissionStage::Authenticated));
    EXPECT_FALSE(admit_connection(counters, "10.0.0.3", 6, t0, 5, 4));  // global limit, every place authenticated

    held.clear();
    {
        auto places = counters->lock();
        EXPECT_EQ(places->total, 1u);
        EXPECT_EQ(places->per_label.count("10.0.0.1"), 0u);  // the last guard removed the label
    }
    other.reset();
    auto places = counters->lock();
    EXPECT_EQ(places->total, 0u);
    EXPECT_TRUE(places->per_label.empty());
    EXPECT_TRUE(places->holders.empty());
}

TEST(Admission, ANewcomerTakesThePlaceOfOneThatHasProvenNothing) {
    struct Held {
        std::string label;
        std::optional<AdmissionStage> stage;  // none: left where it was admitted
    };
    struct Case {
        const char* what;
        std::vector<Held> held;  // admitted in this order; connection n is the n-th
        std::string newcomer = "new";
        std::uint64_t per_label = 4;
        std::vector<std::string> came_before = {};  // labels that came (and left) before, once each
        std::optional<std::uint64_t> displaced = {};  // none: the newcomer is refused
    };
    using S = AdmissionStage;
    const Case cases[] = {
        {"the oldest of equals", {{"a", {}}, {"b", {}}, {"c", {}}, {"d", {}}}, "new", 4, {}, 0},
        {"the oldest, however far it got before its proof",
         {{"a", S::HelloAnswered}, {"b", {}}, {"c", S::HelloAnswered}, {"d", {}}}, "new", 4, {}, 0},
        {"one of the label holding most", {{"a", {}}, {"b", {}}, {"c", {}}, {"b", {}}}, "new", 4, {}, 1},
        {"never one whose proof is in or that is past it",
         {{"a", S::ProofSent}, {"b", S::HelloAnswered}, {"c", S::Authenticated}, {"d", S::ProofSent}}, "new", 4, {}, 1},
        {"none when every proof is in or past",
         {{"a", S::ProofSent}, {"b", S::Authenticated}, {"c", S::ProofSent}, {"d", S::Authenticated}}, "new", 4, {},
         std::nullopt},
        {"the newcomer's own label first, even when another holds more",
         {{"a", {}}, {"a", {}}, {"new", S::HelloAnswered}, {"b", {}}}, "new", 4, {}, 2},
        {"the newcomer's own label, never its proven places",
         {{"new", S::ProofSent}, {"a", {}}, {"b", {}}, {"c", {}}}, "new", 4, {}, 1},
        {"a label that came often before a quiet older one",
         {{"b", {}}, {"c", {}}, {"d", {}}, {"a", {}}}, "new", 4, {"a", "a", "a"}, 3},
        {"a quiet newcomer that has not spoken yet keeps its place against reconnecting labels",
         {{"x", S::HelloAnswered}, {"quiet", {}}, {"y", S::HelloAnswered}, {"z", S::HelloAnswered}}, "x", 4,
         {"x", "y", "z", "x", "y", "z"}, 0},
        {"at its own limit a label takes its own oldest place",
         {{"a", S::Authenticated}, {"b", {}}, {"a", {}}, {"a", S::HelloAnswered}}, "a", 3, {}, 2},
        {"at its own limit a label never takes another's place",
         {{"a", S::Authenticated}, {"b", {}}, {"a", S::ProofSent}}, "a", 2, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto counters = std::make_shared<AdmissionCounters>();
        std::uint64_t n = 0;
        for (const auto& label : c.came_before) (void)admit_connection(counters, label, 1000 + n++, t0, 4, c.per_label);
        std::vector<AdmissionGuard> held;
        for (n = 0; n < c.held.size(); ++n) {
            auto a = admit_connection(counters, c.held[n].label, n, t0, 4, c.per_label);
            ASSERT_TRUE(a) << c.what;
            ASSERT_FALSE(a->displaced) << c.what;
            if (c.held[n].stage) {
                EXPECT_TRUE(a->guard.advance(*c.held[n].stage));
            }
            held.push_back(std::move(a->guard));
        }
        const std::uint64_t total = counters->get().total;
        auto newcomer = admit_connection(counters, c.newcomer, 99, t0, 4, c.per_label);
        ASSERT_EQ(newcomer.has_value(), c.displaced.has_value()) << c.what;
        if (!newcomer) continue;
        ASSERT_TRUE(newcomer->displaced) << c.what;
        EXPECT_EQ(newcomer->displaced->connection, *c.displaced) << c.what;
        // The displaced one's place is gone: its progress no longer counts and its end frees nothing.
        auto& gone = held[*c.displaced];
        EXPECT_FALSE(gone.advance(AdmissionStage::Authenticated)) << c.what;
        { auto released = std::move(gone); }
        EXPECT_EQ(counters->get().total, total) << c.what;
    }
}

// Connections from many labels that reconnect the instant their place is taken, each answered
// and silent, against a newcomer from a label of its own: however long the churn goes on, the
// newcomer keeps its place until it sends its proof.
TEST(Admission, ReconnectingLabelsNeverTakeAQuietNewcomersPlace) {
    struct Case {
        std::uint64_t labels;
        int connections;  // each label's
    };
    for (const auto [labels, connections] : {Case{8, 2}, Case{16, 1}, Case{16, 4}, Case{64, 1}}) {
        auto counters = std::make_shared<AdmissionCounters>();
        std::map<std::uint64_t, AdmissionGuard> held;  // by connection
        std::uint64_t next = 0;
        auto now = t0;
        std::deque<std::string> waiting;  // churners whose place was taken, in the order they come back
        for (int i = 0; i < connections; ++i)
            for (std::uint64_t l = 0; l < labels; ++l) waiting.push_back("10.0.1." + std::to_string(l));
        // One churner arrival: it takes a place (or is refused) and answers at once.
        auto churn = [&] {
            if (waiting.empty()) return std::optional<std::uint64_t>{};  // every churner holds a place
            const std::string label = waiting.front();
            waiting.pop_front();
            now += std::chrono::milliseconds(5);
            auto a = admit_connection(counters, label, next, now, 16, 4);
            waiting.push_back(label);  // refused, or back again once displaced below
            if (!a) return std::optional<std::uint64_t>{};
            (void)a->guard.advance(AdmissionStage::HelloAnswered);
            held.emplace(next++, std::move(a->guard));
            waiting.pop_back();
            if (!a->displaced) return std::optional<std::uint64_t>{};
            held.erase(a->displaced->connection);
            if (a->displaced->label != "quiet") waiting.push_back(a->displaced->label);
            return std::optional<std::uint64_t>{a->displaced->connection};
        };
        for (int i = 0; i < 200; ++i) (void)churn();

        const std::uint64_t quiet = next++;
        auto newcomer = admit_connection(counters, "quiet", quiet, now, 16, 4);
        ASSERT_TRUE(newcomer) << labels;
        held.emplace(quiet, std::move(newcomer->guard));
        if (newcomer->displaced) {
            waiting.push_back(newcomer->displaced->label);
            held.erase(newcomer->displaced->connection);
        }
        for (int i = 0; i < 2000; ++i) ASSERT_NE(churn(), std::optional<std::uint64_t>{quiet}) << labels << " labels, arrival " << i;
        // It answers, sends its proof, and keeps its place for good.
        EXPECT_TRUE(held.at(quiet).advance(AdmissionStage::HelloAnswered)) << labels;
        EXPECT_TRUE(held.at(quiet).advance(AdmissionStage::ProofSent)) << labels;
        EXPECT_TRUE(held.at(quiet).advance(AdmissionStage::Authenticated)) << labels;
        EXPECT_EQ(counters->get().total, 16u) << labels;
    }
}

TEST(Admission, ArrivalsFadeAndTheirMemoryIsBounded) {
    auto counters = std::make_shared<AdmissionCounters>();
    // "old" came eight times two and a half minutes ago (five half-lives: a quarter of an arrival
    // now), "new" twice just now; each then takes one place, "old" the older one. "new" has come
    // more lately: it gives way.
    for (std::uint64_t i = 0; i < 8; ++i) (void)admit_connection(counters, "old", i, t0 - std::chrono::seconds(150), 2, 2);
    (void)admit_connection(counters, "new", 7, t0, 2, 2);
    (void)admit_connection(counters, "new", 8, t0, 2, 2);
    auto held_old = admit_connection(counters, "old", 9, t0, 2, 2);
    auto held_new = admit_connection(counters, "new", 10, t0, 2, 2);
    ASSERT_TRUE(held_old && held_new);
    auto third = admit_connection(counters, "third", 11, t0, 2, 2);
    ASSERT_TRUE(third && third->displaced);
    EXPECT_EQ(third->displaced->connection, 10u);

    // Thousands of labels that come once and go: what is remembered of them stays bounded.
    for (std::uint64_t i = 0; i < 3 * remembered_labels; ++i)
        (void)admit_connection(counters, "10." + std::to_string(i), 100 + i, t0 + std::chrono::milliseconds(i), 2, 2);
    EXPECT_LE(counters->get().arrivals.size(), remembered_labels);
}

TEST(Admission, TheSessionACarrierCarriesKeepsTheCarriersPlaceOnceAuthenticated) {
    // Two web places, each stopped through its own give-way, and the session the first carries.
    auto web = std::make_shared<AdmissionCounters>();
    std::vector<std::string> stopped;
    auto carrier = admit_connection(web, "a", 0, t0, 2, 2, [&] { stopped.push_back("a"); });
    auto plain = admit_connection(web, "b", 1, t0, 2, 2, [&] { stopped.push_back("b"); });
    ASSERT_TRUE(carrier && plain);
    auto engine = std::make_shared<AdmissionCounters>();
    auto session = admit_connection(engine, "a", 0, t0, 16, 4);
    ASSERT_TRUE(session);
    session->guard.carried_by(carrier->guard.ticket());
    EXPECT_TRUE(session->guard.advance(AdmissionStage::Authenticated));

    // The carrier, although older, keeps its place: the plain one gives way, through its give-way.
    auto newcomer = admit_connection(web, "c", 2, t0, 2, 2);
    ASSERT_TRUE(newcomer && newcomer->displaced);
    EXPECT_EQ(newcomer->displaced->connection, 1u);
    newcomer->displaced->give_way();
    EXPECT_EQ(stopped, std::vector<std::string>{"b"});
    // A ticket outliving its place records nothing.
    const auto ticket = newcomer->guard.ticket();
    newcomer->guard.release();
    EXPECT_FALSE(ticket.advance(AdmissionStage::Authenticated));
}

TEST(Admission, ReleaseNeverGoesBelowZero) {
    auto counters = std::make_shared<AdmissionCounters>();
    auto a = admit_connection(counters, "a", 0, t0, 16, 4);
    ASSERT_TRUE(a);
    counters->with([](AdmissionPlaces& p) { p.total = 0; });  // as if counted elsewhere
    a.reset();
    EXPECT_EQ(counters->get().total, 0u);
}

}  // namespace
}  // namespace zanur::host::net
