// What the application shows of the rendezvous service's status.
#include <gtest/gtest.h>

#include "app/rendezvous_plugin.hpp"

namespace zanur::app {
namespace {

TEST(RendezvousSnapshot, FromStatus) {
    rendezvous::RendezvousStatus status;
    EXPECT_EQ(snapshot_of(status), ServiceSnapshot{});

    status.enrolling = true;
    status.enroll_error = rendezvous::EnrollError{"trop de demandes depuis ce réseau, nouvel essai automatique", 30, 429};
    auto failed = snapshot_of(status);
    EXPECT_EQ(failed.device, ServiceSnapshot::Device::Failed);
    ASSERT_TRUE(failed.last_error);
    EXPECT_EQ(failed.last_error->busy_code, 429);
    EXPECT_EQ(failed.state, 1);

    status = {};
    status.short_id = "123456789";
    status.state = rendezvous::ServiceState::Problem;
    status.state_text = "connexion au service perdue";
    status.temp_code = rendezvous::TempCodeStatus{"987654321", 1'800'000'600};
    const auto online = snapshot_of(status);
    EXPECT_EQ(online.device, ServiceSnapshot::Device::Present);
    EXPECT_EQ(online.short_id, "123456789");
    EXPECT_EQ(online.presence, 3);
    EXPECT_EQ(online.note, "connexion au service perdue");
    EXPECT_EQ(online.temp_code, "987654321");
    EXPECT_EQ(online.temp_code_expiry, 1'800'000'600u);
    EXPECT_FALSE(online.last_error);
}

TEST(RendezvousSnapshot, RatingClientFromTheConfiguration) {
    auto config = rendezvous::default_config("1.0.41");
    const auto client = rating_client(config);
    EXPECT_EQ(client.api_base, config.api_base);
    EXPECT_EQ(client.timeout, std::chrono::seconds(10));
    EXPECT_EQ(client.tls, config.api_tls);
}

}  // namespace
}  // namespace zanur::app
