#include "common/first_call_library.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "common/runtime_library.hpp"

extern "C" void zanur_bind_first_call(zanur::FirstCallLibrary* library) {
    // Several threads can make their first calls at once: one binds, the others wait for it.
    static std::mutex lock;
    std::lock_guard guard(lock);
    if (library->bound) return;
    // Never closed: the library stays loaded for the rest of the process.
    zanur::RuntimeLibrary opened(library->file_name);
    for (std::size_t i = 0; i < library->count; ++i) {
        void (*entry)() = nullptr;
        if (!opened.bind(entry, library->names[i])) {
            const std::string why = "[zanur] " + opened.error() + "\n";
            std::fwrite(why.data(), 1, why.size(), stderr);
            std::abort();
        }
        // Other threads jump through the entries without the lock.
        __atomic_store_n(&library->entries[i], entry, __ATOMIC_RELEASE);
    }
    library->bound = true;
}
