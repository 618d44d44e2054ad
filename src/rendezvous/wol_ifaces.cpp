#include "rendezvous/wol_ifaces.hpp"

#include "presence/wol_text.hpp"

namespace zanur::rendezvous {

std::vector<presence::WolIface> ifaces_for_info(const std::vector<link::wol::WolAdapter>& inventory) {
    std::vector<presence::WolIface> out;
    for (const auto& a : inventory) {
        presence::WolIface iface;
        if (a.mac) iface.mac = presence::mac_text(*a.mac);
        iface.net = presence::network_text(a.ip.to_bytes(), a.prefix);
        iface.kind = static_cast<presence::WolKind>(a.kind);
        out.push_back(std::move(iface));
    }
    return out;
}

}  // namespace zanur::rendezvous
