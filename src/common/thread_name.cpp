#include "common/thread_name.hpp"

#include <pthread.h>

namespace zanur {

std::string kernel_thread_name(std::string_view name) {
    if (name.size() <= kernel_thread_name_max) return std::string(name);
    std::size_t cut = kernel_thread_name_max;
    // Step back over continuation bytes so that no character is split.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return std::string(name.substr(0, cut));
}

void name_this_thread(std::string_view name) {
    // Naming is best effort: a thread without its name still works.
    (void)pthread_setname_np(pthread_self(), kernel_thread_name(name).c_str());
}

void name_thread(std::jthread& thread, std::string_view name) {
    if (thread.joinable()) (void)pthread_setname_np(thread.native_handle(), kernel_thread_name(name).c_str());
}

std::string this_thread_name() {
    char buf[kernel_thread_name_max + 1] = {};
    if (pthread_getname_np(pthread_self(), buf, sizeof buf) != 0) return {};
    return buf;
}

}  // namespace zanur
