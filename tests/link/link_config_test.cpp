// Transport configuration, TLS set-up, the channel accounting of a LinkConnection and the
// send-window rule: everything of the link that needs no network.
#include <gtest/gtest.h>

#include <gnutls/x509.h>

#include "link/link_connection.hpp"
#include "link/link_support.hpp"
#include "link/tls_config.hpp"

namespace zanur::link::test {
namespace {

using namespace std::chrono_literals;

TEST(TransportConfig, DiffersFromTheDefaultsOnlyWhereTheLinkSaysSo) {
    TransportConfig expected;  // the QUIC layer's defaults
    expected.max_idle_timeout = 40'000ms;
    expected.keep_alive_interval = 5'000ms;
    expected.datagram_receive_buffer = 1'048'576;
    expected.outage_gap = 500ms;
    expected.ignore_outage_rtt_sample = true;
    EXPECT_EQ(*transport_config(quic_options(std::nullopt, false)), expected);
    EXPECT_EQ(TransportConfig{}.send_window, 10'000'000u);

    const auto tuned = transport_config(quic_options(1'048'576, true));
    EXPECT_EQ(tuned->send_window, 1'048'576u);
    EXPECT_EQ(tuned->congestion, CongestionController::bbr);
    EXPECT_EQ(tuned->initial_window, 240'000u);
}

TEST(QuicOptions, CarryTheLinkAlpn) {
    const auto o = quic_options(5, true);
    EXPECT_EQ(o.alpn, "vexo-quic/1");
    EXPECT_EQ(o.send_window, 5u);
    EXPECT_TRUE(o.congestion_switch);
}

std::string san_of(const std::vector<std::uint8_t>& der) {
    gnutls_x509_crt_t crt;
    gnutls_x509_crt_init(&crt);
    gnutls_datum_t d{const_cast<unsigned char*>(der.data()), static_cast<unsigned>(der.size())};
    std::string out;
    if (gnutls_x509_crt_import(crt, &d, GNUTLS_X509_FMT_DER) == 0) {
        char name[256];
        size_t size = sizeof name;
        unsigned critical = 0;
        if (gnutls_x509_crt_get_subject_alt_name(crt, 0, name, &size, &critical) == GNUTLS_SAN_DNSNAME)
            out.assign(name, size);
    }
    gnutls_x509_crt_deinit(crt);
    return out;
}

TEST(TlsConfig, EveryServerConfigurationHasItsOwnCertificate) {
    auto a = TlsConfig::server(quic_options(std::nullopt, false));
    auto b = TlsConfig::server(quic_options(std::nullopt, false));
    ASSERT_TRUE(a && b);
    EXPECT_FALSE((*a)->certificate_der().empty());
    EXPECT_NE((*a)->certificate_der(), (*b)->certificate_der());
    EXPECT_EQ(san_of((*a)->certificate_der()), "zanur-link");
    auto client = TlsConfig::client(quic_options(std::nullopt, false));
    ASSERT_TRUE(client);
    EXPECT_TRUE((*client)->certificate_der().empty());
}

TEST(SendWindow, FollowsTheCongestionWindowWithinItsBounds) {
    struct Case {
        std::uint64_t cwnd, max, target;
    };
    const Case cases[] = {
        {12'000, 10'000'000, 131'072},    // floor
        {400'000, 10'000'000, 565'536},   // cwnd + cwnd/4 + 64 KiB
        {10'000'000, 10'000'000, 10'000'000},
        {12'000, 100'000, 100'000},       // a maximum below the floor always wins
        {1'000'000, 100'000, 100'000},
    };
    for (const auto& c : cases) EXPECT_EQ(send_window_target(c.cwnd, c.max), c.target) << c.cwnd << " " << c.max;
}

TEST(ClosedEvent, CarriesTheCodeOrTheText) {
    EXPECT_EQ(closed_event(Closed{0x0801, true}), bytes({6, 0x08, 0x01, 1}));
    EXPECT_EQ(closed_event(Closed{0x0803, false}), bytes({6, 0x08, 0x03, 0}));
    const std::string text = "erreur de transport : timed out";
    Event expected = bytes({6, 0, 0, 1});
    expected.insert(expected.end(), text.begin(), text.end());
    EXPECT_EQ(closed_event(Transport{"timed out"}), expected);
}

struct Credits : ::testing::Test {
    Credits() {
        shared.sink = sink;
        shared.sink_set = true;
    }
    void queue(std::uint8_t channel, std::uint64_t n) {
        std::lock_guard g(shared.slots[channel].mutex);
        shared.slots[channel].queued += n;
    }
    bool arm(std::uint8_t channel) {
        std::lock_guard g(shared.slots[channel].mutex);
        if (shared.slots[channel].queued) shared.slots[channel].writable_armed = true;
        return shared.slots[channel].writable_armed;
    }
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    LinkConnectionShared shared{nullptr};
};

TEST_F(Credits, WritableFiresOnceWhenTheCountReachesZero) {
    queue(1, 100);
    ASSERT_TRUE(arm(1));
    release_credit(shared, 1, 60);
    EXPECT_TRUE(sink->events().empty());
    release_credit(shared, 1, 40);
    EXPECT_EQ(sink->events(), std::vector<Event>{bytes({5, 1})});
    queue(1, 10);
    release_credit(shared, 1, 10);  // not armed again: nothing
    EXPECT_EQ(sink->events().size(), 1u);
}

TEST_F(Credits, ReleasingMoreThanQueuedStopsAtZeroAndStillFires) {
    queue(0, 5);
    ASSERT_TRUE(arm(0));
    release_credit(shared, 0, 50);
    EXPECT_EQ(shared.slots[0].queued, 0u);
    EXPECT_EQ(sink->events(), std::vector<Event>{bytes({5, 0})});
}

TEST_F(Credits, NothingQueuedDoesNotArm) {
    EXPECT_FALSE(arm(0));
    release_credit(shared, 0, 0);
    EXPECT_TRUE(sink->events().empty());
}

TEST_F(Credits, ClosingAChannelReleasesItsQueueAndWakesTheWriter) {
    queue(0, 1000);
    ASSERT_TRUE(arm(0));
    close_channel(shared, 0);
    EXPECT_TRUE(shared.slots[0].closed);
    EXPECT_EQ(shared.slots[0].queued, 0u);
    EXPECT_EQ(sink->events(), std::vector<Event>{bytes({5, 0})});
}

TEST(CreditsWithoutSink, AnArmedDrainIsClearedSilently) {
    LinkConnectionShared shared{nullptr};
    {
        std::lock_guard g(shared.slots[0].mutex);
        shared.slots[0].queued = 10;
        shared.slots[0].writable_armed = true;
    }
    release_credit(shared, 0, 10);
    EXPECT_FALSE(shared.slots[0].writable_armed);
}

}  // namespace
}  // namespace zanur::link::test
