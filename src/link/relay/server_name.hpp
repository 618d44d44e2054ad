// The TLS server name of a relay's TCP tunnel: the explicit name when the grant gives one,
// otherwise the host part of the relay's address text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/ip/address.hpp>

#include "common/result.hpp"
#include "link/relay/relay_error.hpp"
#include "net-client/server_name.hpp"

namespace zanur::link::relay {

using net_client::DnsName;
using net_client::ServerName;

// Socket error "invalid relay server name" when the text yields neither an IP address nor a DNS name.
Result<ServerName, RelayError> parse_server_name(std::string_view address, const std::optional<std::string>& explicit_name);

}  // namespace zanur::link::relay
