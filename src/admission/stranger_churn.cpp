#include "admission/stranger_churn.hpp"

namespace zanur::admission {

void StrangerChurn::left(Instant now) {
    ++left_;
    last_ = now;
}

bool StrangerChurn::over(bool line_empty, Instant now) {
    if (left_ < release_after_strangers || !line_empty || now - last_ < release_quiet) return false;
    left_ = 0;
    return true;
}

std::optional<Instant> StrangerChurn::due() const {
    if (left_ < release_after_strangers) return std::nullopt;
    return last_ + release_quiet;
}

}  // namespace zanur::admission
