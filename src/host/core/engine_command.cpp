#include "host/core/engine_command.hpp"

namespace zanur::host::core {

bool send_command(CommandSender& sender, EngineCommand command) {
    return sender.try_send(std::move(command)).ok();
}

bool send_command_weak(const WeakCommandSender& sender, EngineCommand command) {
    auto strong = sender.upgrade();
    if (!strong) return false;
    return send_command(*strong, std::move(command));
}

std::optional<std::string> session_code_digits(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string digits;
    for (const char c : *text)
        if (c >= '0' && c <= '9') digits.push_back(c);
    if (digits.size() != 9) return std::nullopt;
    return digits;
}

}  // namespace zanur::host::core
