#include "rendezvous/connect/request_support.hpp"

namespace zanur::rendezvous::test {

TestRequest::TestRequest()
    : ctx{.request = {},
          .device_id = {},
          .short_id = {},
          .seed = {},
          .presence_url = {},
          .observer = {},
          .extra_caps = {},
          .presence_tls = {},
          .relay_tls = {},
          .local_addrs = {},
          .consumed_code = {},
          .presence = presence.first,
          .handler = {},
          .clock = std::make_shared<ServiceClock>(),
          .session_id = {},
          .addresses_rx = std::move(addresses.second),
          .relay_grant_rx = std::move(grant.second),
          .finished_tx = finished.first,
          .runtime = {}} {}

}  // namespace zanur::rendezvous::test
