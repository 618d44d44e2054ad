#include "common/channel_error.hpp"

namespace zanur {

std::string_view display_text(RecvError e) {
    switch (e) {
        case RecvError::empty: return "canal vide";
        case RecvError::timed_out: return "délai d'attente dépassé";
        case RecvError::lagged: return "lecteur en retard";
        case RecvError::closed: return "canal fermé";
    }
    return "canal fermé";
}

std::string_view display_text(SendError e) {
    switch (e) {
        case SendError::full: return "canal plein";
        case SendError::closed: return "canal fermé";
    }
    return "canal fermé";
}

}  // namespace zanur
