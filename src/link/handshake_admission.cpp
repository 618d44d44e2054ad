#include "link/handshake_admission.hpp"

namespace zanur::link {

InitialVerdict HandshakeAdmission::judge(const boost::asio::ip::address& from, bool validated) const {
    if (total_ >= limits_.handshakes) return InitialVerdict::drop;
    if (auto it = per_address_.find(from); it != per_address_.end() && it->second >= limits_.per_address)
        return InitialVerdict::drop;
    if (!validated && unvalidated_ >= limits_.unvalidated) return InitialVerdict::retry;
    return InitialVerdict::accept;
}

void HandshakeAdmission::started(const boost::asio::ip::address& from, bool validated) {
    ++per_address_[from];
    ++total_;
    if (!validated) ++unvalidated_;
}

void HandshakeAdmission::ended(const boost::asio::ip::address& from, bool validated) {
    auto it = per_address_.find(from);
    if (it == per_address_.end()) return;
    if (--it->second == 0) per_address_.erase(it);
    --total_;
    if (!validated) --unvalidated_;
}

}  // namespace zanur::link
