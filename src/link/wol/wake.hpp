// Wake-on-LAN wake-up: the magic packet of every MAC of a wake order, broadcast on every
// network of the inventory and on the limited broadcast, ports 9 and 7. Blocking.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "link/wol/adapters.hpp"

namespace zanur::link::wol {

// The number of datagrams sent; 0 when no text is a MAC or no socket could be opened. An
// absent inventory counts as empty (only the limited broadcast).
std::size_t wake_macs(const std::vector<std::string>& macs, const std::optional<std::vector<WolAdapter>>& inventory);

}  // namespace zanur::link::wol
