// The two Wake-on-LAN jobs of the presence session: the inventory report after every
// connection to the service, and the wake-up the service orders.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/blocking_pool.hpp"
#include "common/mpsc.hpp"
#include "link/wol/inventory.hpp"
#include "rendezvous-client/presence_client.hpp"
#include "rendezvous-client/presence_events.hpp"

namespace zanur::rendezvous::connect {

// Lists the adapters anew on the pool and hands the list to the presence client.
boost::asio::awaitable<void> wol_info_task(std::shared_ptr<link::wol::WolInventory> inventory, BlockingPool* pool,
                                           mpsc<rendezvous_client::PresenceCommand>::Sender presence);

// Blocking: the magic packets of the order; one set-up line when none went out.
void relayed_wake_job(link::wol::WolInventory& inventory, const std::string& order_id,
                      const std::vector<std::string>& macs);

// "réveil relayé <order> : aucun paquet magique envoyé".
std::string no_wake_text(const std::string& order_id);

}  // namespace zanur::rendezvous::connect
