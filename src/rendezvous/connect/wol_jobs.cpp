#include "rendezvous/connect/wol_jobs.hpp"

#include <boost/asio/use_awaitable.hpp>

#include "common/log.hpp"
#include "link/wol/wake.hpp"
#include "rendezvous/connect/request_context.hpp"
#include "rendezvous/wol_ifaces.hpp"

namespace zanur::rendezvous::connect {

namespace asio = boost::asio;
namespace rc = rendezvous_client;

asio::awaitable<void> wol_info_task(std::shared_ptr<link::wol::WolInventory> inventory, BlockingPool* pool,
                                    mpsc<rc::PresenceCommand>::Sender presence) {
    std::vector<link::wol::WolAdapter> adapters;
    if (pool) {
        auto job = [inventory] { return inventory->refresh(); };
        adapters = co_await pool->run(std::move(job), asio::use_awaitable);
    }
    rc::PresenceCommand command = rc::command::SetWolInventory{ifaces_for_info(adapters)};
    (void)co_await rc::send_command(presence, std::move(command));
}

std::string no_wake_text(const std::string& order_id) {
    return std::string(log::in_language("réveil relayé ", "relayed wake ")) + order_id +
           std::string(log::in_language(" : aucun paquet magique envoyé", ": no magic packet sent"));
}

void relayed_wake_job(link::wol::WolInventory& inventory, const std::string& order_id,
                      const std::vector<std::string>& macs) {
    if (link::wol::wake_macs(macs, inventory.inventory()) == 0) setup_line(no_wake_text(order_id));
}

}  // namespace zanur::rendezvous::connect
