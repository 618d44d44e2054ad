// Texts of Wake-on-LAN adapters: the hardware address form and the private IPv4 network form.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zanur::presence {

// Six groups of two lower-case hexadecimal digits joined by ":" (17 characters).
bool is_mac_text(std::string_view text);

// An IPv4 network "a.b.c.d/n" inside 10.0.0.0/8, 172.16.0.0/12 or 192.168.0.0/16, with n from
// 8 to 30, no leading zeros and every host bit zero.
bool is_private_network_text(std::string_view text);

// 1 to 64 bytes, each an ASCII letter, a digit or "-".
bool is_order_id_text(std::string_view text);

// The MAC form of a hardware address: {0, 26, 43, 60, 77, 94} gives "00:1a:2b:3c:4d:5e".
std::string mac_text(const std::array<std::uint8_t, 6>& mac);

// The network form of an adapter address: the address with its host bits cleared, "/", and the
// prefix length (192.168.1.37 with 24 gives "192.168.1.0/24"). `prefix` above 32 counts as 32.
std::string network_text(const std::array<std::uint8_t, 4>& address, unsigned prefix);

}  // namespace zanur::presence
