// The client of the service's HTTPS API and the enrolment interface it implements.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "net-client/tls_client.hpp"
#include "rendezvous/identity.hpp"

namespace zanur::rendezvous {

using net_client::TlsConfig;

struct ApiClient {
    std::string api_base;  // request paths are appended to it
    std::chrono::milliseconds timeout{15'000};  // bounds one whole HTTP exchange
    TlsConfig tls;
};

// The error of an enrolment: the text to show, the service's retry hint and the answer's
// status (none when no usable answer arrived).
struct EnrollError {
    std::string text;
    std::optional<std::uint64_t> retry_after;  // seconds
    std::optional<std::uint16_t> status;
    bool operator==(const EnrollError&) const = default;
};
inline std::string_view display_text(const EnrollError& e) { return e.text; }

// Obtains a device identity from the service.
class DeviceEnroller {
public:
    virtual ~DeviceEnroller() = default;
    virtual boost::asio::awaitable<Result<DeviceIdentity, EnrollError>> enroll(const std::string& platform,
                                                                               const std::string& label,
                                                                               const std::string& agent_version) = 0;
};

// The enroller over the service's API (anonymous enrolment).
class ApiEnroller final : public DeviceEnroller {
public:
    explicit ApiEnroller(ApiClient client) : client_(std::move(client)) {}
    boost::asio::awaitable<Result<DeviceIdentity, EnrollError>> enroll(const std::string& platform,
                                                                       const std::string& label,
                                                                       const std::string& agent_version) override;
    const ApiClient& client() const { return client_; }

private:
    ApiClient client_;
};

}  // namespace zanur::rendezvous
