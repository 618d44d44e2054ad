// The process-wide permission-prompt status the application shell polls (0, 1 or 2).
#pragma once

#include <cstdint>

namespace zanur::permission {

// Reads the status at `now_ms`: 0 when nothing is pending; 1 for a pending prompt (when
// it asked to wait, only once 2 s have passed since it began, else 0); 2 for any other state.
std::uint8_t poll_status(std::int64_t now_ms);

// Backends of systems with permission prompts set the state; ours never do, so it stays 0.
void set_poll_status_none();
void set_poll_status_pending(std::int64_t since_ms, bool wait_first);
void set_poll_status_other();

}  // namespace zanur::permission
