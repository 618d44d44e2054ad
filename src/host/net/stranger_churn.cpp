#include "host/net/stranger_churn.hpp"

namespace zanur::host::net {

void StrangerChurn::left(admission::Instant now) {
    ++left_;
    last_ = now;
}

bool StrangerChurn::over(bool line_empty, admission::Instant now) {
    if (left_ < release_after_strangers || !line_empty || now - last_ < release_quiet) return false;
    left_ = 0;
    return true;
}

}  // namespace zanur::host::net
