// The commands of one session that have passed their start checks and not yet reported their
// end, each with the signal that cancels it. A cancelled command stays registered (without its
// signal) until it has ended, so its id cannot be reused and it still counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "common/oneshot.hpp"

namespace zanur::host::exec {

struct CancelSignal {};
using CancelSender = oneshot<CancelSignal>::Sender;
using CancelReceiver = oneshot<CancelSignal>::Receiver;

inline constexpr std::size_t running_limit = 4;

class RunningCommands {
public:
    enum class Admission { Registered, Duplicate, Busy };

    // Registers the id unless it is registered already (checked first) or `running_limit`
    // commands are.
    Admission admit(std::uint32_t id, CancelSender cancel);
    // Takes the id's cancel signal out, leaving the id registered; none when unknown or taken.
    std::optional<CancelSender> take_cancel(std::uint32_t id);
    // Every signal still held, for cancelling them all.
    std::vector<CancelSender> take_all_cancels();
    void remove(std::uint32_t id);
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::uint32_t, std::optional<CancelSender>> entries_;
};

}  // namespace zanur::host::exec
