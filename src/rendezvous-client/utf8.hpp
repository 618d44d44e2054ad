// UTF-8 validity of received texts.
#pragma once

#include <string_view>

namespace zanur::rendezvous_client {

bool is_valid_utf8(std::string_view text);

}  // namespace zanur::rendezvous_client
