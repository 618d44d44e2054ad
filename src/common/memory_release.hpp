// Gives memory the process has freed back to the system. The allocator keeps freed blocks for
// reuse, and after a session the whole-screen buffers it held can stay counted against the
// process for as long as it runs.
#pragma once

#include <cstddef>

namespace zanur {

void release_free_memory();

// Called once at start-up, before any thread: blocks of a megabyte and more (whole-screen images,
// large frame messages) get pages of their own that go back to the system as soon as they are
// freed. The allocator would otherwise raise that limit after the first such block is freed and
// keep later ones in its heaps, where they stay counted against the process long after a session.
void give_back_large_blocks_at_once();

// Asks for huge pages in the whole 2 MiB pages inside [data, data + size), before they are first
// touched. A fresh 4 KiB page costs tens of microseconds to fault in on the virtual machines the
// host runs on, a 2 MiB one about a hundredth of that per byte; and a whole screen read tile by
// tile, a row per page, misses the address cache on every row of 4 KiB pages. Only advice: the
// memory works the same without it.
void advise_huge_pages(void* data, std::size_t size);

}  // namespace zanur
