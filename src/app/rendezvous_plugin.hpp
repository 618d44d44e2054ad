// The rendezvous service as the application object sees it: the configuration built once at
// start (with the developer override), the starter of the service on the backend runtime, the
// snapshot of its status, and the rating submissions.
#pragma once

#include <cstdint>
#include <string>

#include "app/rendezvous_service.hpp"
#include "rendezvous/api_client.hpp"
#include "rendezvous/config.hpp"

namespace zanur::app {

// The built-in configuration with the developer override of the environment applied (its lines
// go to standard error).
rendezvous::RendezvousConfig rendezvous_config();

// Starts a rendezvous service with a copy of `config` on the runtime it is given.
RendezvousStarter rendezvous_starter(rendezvous::RendezvousConfig config);

// What the window and the console show of a service status.
ServiceSnapshot snapshot_of(const rendezvous::RendezvousStatus& status);

// The rating client: the configuration's API base and TLS, a 10-second limit.
rendezvous::ApiClient rating_client(const rendezvous::RendezvousConfig& config);

// Posts one rating on `runtime` without waiting; a failure is one "[zanur] " line on standard error.
void submit_rating_in_background(Runtime& runtime, const rendezvous::ApiClient& client, std::string ticket,
                                 std::uint8_t rating, std::string comment);

}  // namespace zanur::app
