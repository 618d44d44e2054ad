#include "common/open_files.hpp"

#include <sys/resource.h>

#include <algorithm>

namespace zanur {

void allow_open_files(std::size_t wanted) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
    rlim_t target = static_cast<rlim_t>(wanted);
    if (limit.rlim_max != RLIM_INFINITY) target = std::min(target, limit.rlim_max);
    if (limit.rlim_cur >= target) return;
    limit.rlim_cur = target;
    (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace zanur
