// Standard Base64 (RFC 4648 section 4: "+" and "/", "=" padding) read strictly: no white space,
// canonical padding, the unused bits of the last character zero. The error says what is wrong.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace zanur::text {

Result<std::vector<std::uint8_t>, std::string> base64_standard_decode(std::string_view in);

}  // namespace zanur::text
