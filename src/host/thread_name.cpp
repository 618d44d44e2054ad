#include "host/thread_name.hpp"

#include <pthread.h>

namespace zanur::engine {

std::string system_thread_name(std::string_view name) {
    constexpr std::size_t limit = 15;
    if (name.size() <= limit) return std::string(name);
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return std::string(name.substr(0, cut));
}

void name_this_thread(std::string_view name) {
    const std::string cut = system_thread_name(name);
    pthread_setname_np(pthread_self(), cut.c_str());
}

void name_thread(std::jthread& thread, std::string_view name) {
    const std::string cut = system_thread_name(name);
    pthread_setname_np(thread.native_handle(), cut.c_str());
}

}  // namespace zanur::engine
