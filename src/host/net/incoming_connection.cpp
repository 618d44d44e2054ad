#include "host/net/incoming_connection.hpp"

namespace zanur::host::net {

bool offer_connection(const WeakInboxSender& inbox, IncomingConnection connection) {
    auto strong = inbox.upgrade();
    if (!strong) return false;
    // A refused connection comes back in the result and is closed when it is destroyed.
    return strong->try_send(std::move(connection)).ok();
}

}  // namespace zanur::host::net
