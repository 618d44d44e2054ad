// The fixed labels of the secure channel, shared byte for byte with every controller.
#pragma once

#include <string_view>

namespace zanur::vexo::channel::labels {

using namespace std::string_view_literals;

// The literals keep their trailing zero byte where the protocol has one: "…\0"sv counts it.
inline constexpr std::string_view hello_signature = "vexo v1 server sig\0"sv;          // 19 bytes
inline constexpr std::string_view key_controller_to_host = "vexo1 key c2h"sv;           // 13 bytes
inline constexpr std::string_view key_host_to_controller = "vexo1 key h2c"sv;           // 13 bytes
inline constexpr std::string_view host_binding = "vexo1 host binding sig\0"sv;          // 23 bytes
inline constexpr std::string_view client_proof = "vexo1 client proof\0"sv;              // 19 bytes
inline constexpr std::string_view server_proof = "vexo1 server proof\0"sv;              // 19 bytes
inline constexpr std::string_view unattended_client_proof = "vexo1 unattended client proof\0"sv;  // 30 bytes
inline constexpr std::string_view unattended_server_proof = "vexo1 unattended server proof\0"sv;  // 30 bytes
inline constexpr std::string_view sas_wordset = "vexo1 sas wordset\0"sv;               // 18 bytes

static_assert(hello_signature.size() == 19 && key_controller_to_host.size() == 13 &&
              key_host_to_controller.size() == 13 && host_binding.size() == 23 && client_proof.size() == 19 &&
              server_proof.size() == 19 && unattended_client_proof.size() == 30 &&
              unattended_server_proof.size() == 30 && sas_wordset.size() == 18);

}  // namespace zanur::vexo::channel::labels
