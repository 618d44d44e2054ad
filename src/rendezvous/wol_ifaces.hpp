// The wol_info form of the Wake-on-LAN inventory: per adapter its MAC text (when it has one),
// its network text and its medium, in inventory order.
#pragma once

#include <vector>

#include "link/wol/adapters.hpp"
#include "presence/messages.hpp"

namespace zanur::rendezvous {

std::vector<presence::WolIface> ifaces_for_info(const std::vector<link::wol::WolAdapter>& inventory);

}  // namespace zanur::rendezvous
