// The host's presence session: the one task of the rendezvous service. It loads or enrols the
// device identity, starts the presence client, keeps the temporary session code and publishes
// the service's state for the window until it is told to stop.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/blocking_pool.hpp"
#include "common/mpsc.hpp"
#include "common/watch.hpp"
#include "logic/settings/settings_store.hpp"
#include "presence/enums.hpp"
#include "rendezvous-client/presence_client.hpp"
#include "rendezvous/config.hpp"
#include "rendezvous/connect/request_context.hpp"

namespace zanur::rendezvous {

struct SessionInputs {
    RendezvousConfig config;
    settings::StoreHandle store;
    std::shared_ptr<watch<RendezvousStatus>::Sender> status;
    mpsc<ServiceCommand>::Receiver commands;
    watch<bool>::Receiver shutdown;
    watch<std::uint64_t>::Receiver retry;  // each new value asks for an immediate enrolment retry
    rendezvous_client::PresenceTiming presence_timing;  // the protocol's own by default
    boost::asio::any_io_executor runtime;  // where the presence client gets a strand of its own
    connect::ConnectionHandler handler;     // takes every connection the requests establish
    BlockingPool* blocking = nullptr;       // the Wake-on-LAN jobs run there (none: no inventory)
};

boost::asio::awaitable<void> presence_loop(SessionInputs inputs);

// "relay-tcp", with "quic" and "relay-udp" when UDP paths are on, then the extra words; sorted
// by bytes, each once.
std::vector<std::string> hello_capabilities(bool udp_paths, const std::vector<std::string>& extra);

// The French text of a service error shown before the service is online.
std::string service_error_text(presence::ErrorCode code);

}  // namespace zanur::rendezvous
