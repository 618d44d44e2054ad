// Connection requests against the rendezvous double on loopback: every request gets a session
// of its own, and a controller without a public address hears only an empty accept_path.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include <boost/json/serialize.hpp>

#include "logic/settings/settings_store.hpp"
#include "rendezvous/dev_override.hpp"
#include "rendezvous/double/service_double.hpp"
#include "rendezvous/enroll.hpp"
#include "rendezvous/io_threads.hpp"
#include "rendezvous/service.hpp"

namespace zanur::rendezvous {
namespace {

using namespace std::chrono_literals;

TEST(ConnectionRequests, EachRequestHasItsOwnSessionAndNoPublicAddressMeansNothingAnnounced) {
    test::ServiceDouble service;
    ASSERT_TRUE(service.ok());
    auto loaded = load_ca_pem(service.ca_path());
    ASSERT_TRUE(loaded);
    test::IoThreads io;
    RendezvousConfig c = default_config("1.0.41");
    c.presence_url = service.presence_url();
    c.api_base = service.api_base();
    c.observer = service.observer();
    c.presence_tls = c.relay_tls = c.api_tls = loaded->tls;
    c.enroller = std::make_shared<ApiEnroller>(ApiClient{c.api_base, 15s, loaded->tls});
    c.grant_wait = 1s;  // the request ends soon: no connection comes
    RendezvousService rdv(io.executor(), std::move(c), std::make_shared<settings::MemorySettingsStore>());
    ASSERT_TRUE(service.wait_for([&](const auto&) { return rdv.status().state == ServiceState::Online; }));

    // Two requests from the same controller at once; its only candidate is a host address.
    const boost::json::object request{{"cmd", "connect_request"}, {"from_id", "5b2c6f7e-0000-4000-8000-000000000001"}};
    ASSERT_TRUE(service.admin(request).at("ok").as_bool());
    ASSERT_TRUE(service.admin(request).at("ok").as_bool());
    ASSERT_TRUE(service.wait_for([&](const auto&) { return service.messages("accept_path").size() == 2; }));
    std::set<std::string> sessions;
    std::set<std::string> requests;
    for (const auto& entry : service.messages("accept_path")) {
        const auto& msg = entry.as_object().at("msg").as_object();
        sessions.insert(std::string(msg.at("session_id").as_string()));
        requests.insert(std::string(msg.at("req_id").as_string()));
        EXPECT_TRUE(msg.at("addrs").as_array().empty()) << boost::json::serialize(msg);
    }
    EXPECT_EQ(sessions.size(), 2u);
    EXPECT_EQ(requests.size(), 2u);
    std::this_thread::sleep_for(1500ms);  // past the requests' own waits
    EXPECT_TRUE(service.messages("addresses").empty());
    EXPECT_TRUE(service.messages("relay_allocate").empty());  // a grant is never asked for
    rdv.stop();
}

}  // namespace
}  // namespace zanur::rendezvous
