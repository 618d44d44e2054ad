// The identity of the process that wrote a state file (process id and start time), so that a
// later process can tell a crashed writer from one that still runs.
#pragma once

#include <cstdint>
#include <optional>

namespace zanur::recovery {

struct WriterIdentity {
    std::uint32_t pid = 0;
    std::uint64_t creation = 0;  // the process's start time; 0 when it could not be read
    friend bool operator==(const WriterIdentity&, const WriterIdentity&) = default;
};

// The start time of a running process (clock ticks since boot, from /proc); nothing when the
// process does not exist, has ended (a zombie counts as ended) or cannot be read.
std::optional<std::uint64_t> process_creation_time(std::uint32_t pid);

// This process's identity (creation 0 when unreadable).
WriterIdentity own_identity();

// A writer is alive when it is another process that runs now with exactly the recorded start
// time; a recorded id equal to ours is a left-over of an earlier process that had our id.
bool writer_alive(const WriterIdentity& writer);

}  // namespace zanur::recovery
