#include "service/power_notices.hpp"

namespace zanur::service {

void PowerNotices::query_end_session(bool logoff) {
    if (end_session_pending_.exchange(true) || !callback_) return;
    callback_(logoff ? PowerEvent::logoff_query : PowerEvent::shutdown_query);
}

bool PowerNotices::end_session(bool ending) {
    if (!end_session_pending_.load()) return false;
    if (ending) return true;  // the flag stays set: nothing more is reported after a confirmed end
    end_session_pending_.store(false);
    if (callback_) callback_(PowerEvent::end_session_cancelled);
    return false;
}

void PowerNotices::suspend() {
    if (callback_) callback_(PowerEvent::suspend);
}

}  // namespace zanur::service
