// Connection requests against the rendezvous double on loopback: every request gets a session
// of its own, and a controller without a public address hears only an empty accept_path.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string_view>
#include <thread>

#include <boost/json/serialize.hpp>

#include "fixtures/eventually.hpp"
#include "fixtures/temp_dir.hpp"
#include "logic/settings/settings_store.hpp"
#include "rendezvous/dev_override.hpp"
#include "rendezvous/double/service_double.hpp"
#include "rendezvous/enroll.hpp"
#include "rendezvous/io_threads.hpp"
#include "rendezvous/service.hpp"

namespace zanur::rendezvous {
namespace {

using namespace std::chrono_literals;

// Standard error goes to a file while the test runs, for the test to read the host's log lines
// as they come; what was written goes back to standard error at the end.
class StderrFile {
public:
    StderrFile() : file_(folder_.path() / "stderr") {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~StderrFile() {
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        const std::string all = text();
        std::fwrite(all.data(), 1, all.size(), stderr);
    }
    StderrFile(const StderrFile&) = delete;
    StderrFile& operator=(const StderrFile&) = delete;

    std::string text() const {
        std::ifstream in(file_);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::size_t count(std::string_view line) const {
        const std::string all = text();
        std::size_t n = 0;
        for (auto at = all.find(line); at != std::string::npos; at = all.find(line, at + 1)) ++n;
        return n;
    }

private:
    ::zanur::test::TempDir folder_{"zanur-request-e2e"};
    std::filesystem::path file_;
    int saved_ = -1;
};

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

    StderrFile log;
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
    // Past the requests' own waits: both gave up waiting for a relay.
    const std::string gave_up = "relais non accordé (pas de relay_grant du rendez-vous dans le délai)";
    EXPECT_TRUE(::zanur::test::eventually([&] { return log.count(gave_up) == 2; })) << log.text();
    EXPECT_TRUE(service.messages("addresses").empty());
    EXPECT_TRUE(service.messages("relay_allocate").empty());  // a grant is never asked for
    rdv.stop();
}

}  // namespace
}  // namespace zanur::rendezvous
