#include "platform/recovery/writer_identity.hpp"

#include "platform/recovery/state_folder.hpp"

#include <unistd.h>

#include <string>

namespace zanur::recovery {

std::optional<std::uint64_t> process_creation_time(std::uint32_t pid) {
    if (pid == 0) return std::nullopt;
    auto bytes = read_whole_file("/proc/" + std::to_string(pid) + "/stat");
    if (!bytes) return std::nullopt;
    const std::string stat(bytes->begin(), bytes->end());
    // The command name is in parentheses and may hold spaces or parentheses itself: the
    // fields after it start at the last ')'.
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return std::nullopt;
    const char state = stat[close + 2];
    if (state == 'Z' || state == 'X' || state == 'x') return std::nullopt;
    // Field 3 is the state; the start time is field 22.
    std::size_t at = close + 2;
    for (int field = 3; field < 22; ++field) {
        at = stat.find(' ', at);
        if (at == std::string::npos) return std::nullopt;
        ++at;
    }
    std::uint64_t value = 0;
    bool any = false;
    for (; at < stat.size() && stat[at] >= '0' && stat[at] <= '9'; ++at) {
        value = value * 10 + static_cast<std::uint64_t>(stat[at] - '0');
        any = true;
    }
    if (!any) return std::nullopt;
    return value;
}

WriterIdentity own_identity() {
    const auto pid = static_cast<std::uint32_t>(::getpid());
    return WriterIdentity{pid, process_creation_time(pid).value_or(0)};
}

bool writer_alive(const WriterIdentity& writer) {
    if (writer.pid == static_cast<std::uint32_t>(::getpid())) return false;
    const auto creation = process_creation_time(writer.pid);
    return creation && *creation == writer.creation;
}

}  // namespace zanur::recovery
