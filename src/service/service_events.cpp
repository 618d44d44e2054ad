#include "service/service_events.hpp"

#include <poll.h>
#include <sys/eventfd.h>

#include <cstdint>

namespace zanur::service {

Event::Event(Reset reset) : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), reset_(reset) {}

void Event::set() {
    const std::uint64_t one = 1;
    (void)::write(fd_.get(), &one, sizeof one);
}

void Event::consumed() {
    if (reset_ == Reset::manual) return;
    std::uint64_t count = 0;
    (void)::read(fd_.get(), &count, sizeof count);
}

bool Event::is_set() const {
    pollfd p{fd_.get(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

}  // namespace zanur::service
