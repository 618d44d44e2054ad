// The rendezvous service double of tests/peers, started for one test and stopped with it:
// its ports, its test CA and its admin requests.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include <boost/json/value.hpp>

#include "rendezvous/double/temp_dir.hpp"
#include "rendezvous/double/test_child.hpp"

namespace zanur::rendezvous::test {

class ServiceDouble {
public:
    ServiceDouble() : ServiceDouble("", "127.0.0.1") {}
    // The double inside the network namespace `netns` (none when empty), every service on `host`;
    // admin requests then go through that namespace too.
    ServiceDouble(std::string netns, std::string host);
    ServiceDouble(const ServiceDouble&) = delete;
    ServiceDouble& operator=(const ServiceDouble&) = delete;

    bool ok() const { return child_.started() && api_port_ != 0; }
    std::string api_base() const { return "https://" + host_ + ":" + std::to_string(api_port_) + "/v0"; }
    std::string presence_url() const { return "wss://" + host_ + ":" + std::to_string(presence_port_) + "/v1/presence"; }
    std::string observer() const { return host_ + ":" + std::to_string(observer_port_); }
    const std::string& ca_path() const { return ca_; }
    int presence_port() const { return presence_port_; }

    // One admin request; the answer object (empty when the double does not answer).
    boost::json::object admin(const boost::json::object& request) const;
    boost::json::object state() const { return admin({{"cmd", "state"}}); }
    // Waits until `done(state())` holds, at most `limit`.
    bool wait_for(const std::function<bool(const boost::json::object&)>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
    // Received presence messages of one kind, in order.
    boost::json::array messages(std::string_view kind) const;

    void stop();

private:
    boost::json::object admin_here(const boost::json::object& request) const;

    std::string netns_;
    std::string host_;
    TempDir dir_;
    TestChild child_;  // stopped with the double
    int api_port_ = 0, presence_port_ = 0, observer_port_ = 0, admin_port_ = 0;
    std::string ca_;
};

}  // namespace zanur::rendezvous::test
