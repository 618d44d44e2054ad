#include "common/runtime_library.hpp"

#include <dlfcn.h>

namespace zanur {

RuntimeLibrary::RuntimeLibrary(const char* file_name) {
    // Local binding: the library's names serve only the entries looked up here.
    handle_ = ::dlopen(file_name, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* why = ::dlerror();
        error_ = why ? why : std::string(file_name) + ": cannot be opened";
    }
}

void* RuntimeLibrary::lookup(const char* name) {
    if (!handle_) return nullptr;
    ::dlerror();
    void* entry = ::dlsym(handle_, name);
    if (!entry) {
        const char* why = ::dlerror();
        error_ = why ? why : std::string(name) + ": not found";
    }
    return entry;
}

}  // namespace zanur
