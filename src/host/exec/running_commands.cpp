#include "host/exec/running_commands.hpp"

namespace zanur::host::exec {

RunningCommands::Admission RunningCommands::admit(std::uint32_t id, CancelSender cancel) {
    std::lock_guard lock(mutex_);
    if (entries_.contains(id)) return Admission::Duplicate;
    if (entries_.size() >= running_limit) return Admission::Busy;
    entries_.emplace(id, std::move(cancel));
    return Admission::Registered;
}

std::optional<CancelSender> RunningCommands::take_cancel(std::uint32_t id) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end() || !it->second) return std::nullopt;
    auto sender = std::move(it->second);
    it->second.reset();
    return sender;
}

std::vector<CancelSender> RunningCommands::take_all_cancels() {
    std::vector<CancelSender> out;
    std::lock_guard lock(mutex_);
    for (auto& [id, sender] : entries_) {
        if (!sender) continue;
        out.push_back(std::move(*sender));
        sender.reset();
    }
    return out;
}

void RunningCommands::remove(std::uint32_t id) {
    std::lock_guard lock(mutex_);
    entries_.erase(id);
}

std::size_t RunningCommands::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

}  // namespace zanur::host::exec
