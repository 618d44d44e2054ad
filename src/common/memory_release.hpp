// Gives memory the process has freed back to the system. The allocator keeps freed blocks for
// reuse, and after a session the whole-screen buffers it held can stay counted against the
// process for as long as it runs.
#pragma once

namespace zanur {

void release_free_memory();

}  // namespace zanur
