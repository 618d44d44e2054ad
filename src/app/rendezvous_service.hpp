// What the application object uses of a running rendezvous service: its status snapshot and
// the temporary-code, reconnect and shutdown requests. The service itself is started by a
// starter the application object is given; without one the host serves direct connections only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/runtime.hpp"
#include "logic/settings/settings_store.hpp"

namespace zanur::app {

struct ServiceError {
    std::string text;
    std::optional<std::pair<std::uint64_t, std::uint32_t>> detail;
    std::optional<std::uint16_t> busy_code;  // present when the service said it is busy
    bool operator==(const ServiceError&) const = default;
};

// A copy of the service's shared state, taken under its lock.
struct ServiceSnapshot {
    enum class Device : std::uint8_t { Absent, Failed, Present };
    Device device = Device::Absent;
    std::optional<std::string> short_id;  // normally nine digits
    std::optional<ServiceError> last_error;
    std::optional<std::string> note;
    std::optional<std::string> temp_code;
    std::uint64_t temp_code_expiry = 0;  // Unix seconds
    std::uint8_t state = 0;
    std::uint8_t presence = 0;  // 0 idle, 1 connecting, 2 online, 3 offline
    bool operator==(const ServiceSnapshot&) const = default;
};

class RendezvousService {
public:
    virtual ~RendezvousService() = default;
    virtual void request_session_code() = 0;
    virtual void revoke_session_code() = 0;
    virtual void reconnect_now() = 0;
    virtual ServiceSnapshot snapshot() const = 0;
    // Sets the shutdown signal and waits for the service task, at most `limit`.
    virtual void shutdown(std::chrono::milliseconds limit) = 0;
};

class ConnectionHandler;

// Starts the service on the backend runtime with the settings store and the handler that
// receives its established connections; none when it cannot start.
using RendezvousStarter = std::function<std::shared_ptr<RendezvousService>(
    Runtime* runtime, settings::StoreHandle store, std::shared_ptr<ConnectionHandler> handler)>;

}  // namespace zanur::app
