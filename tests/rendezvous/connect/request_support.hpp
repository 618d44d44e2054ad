// A request's context for tests: every field at its default, its channels made here with their
// far ends kept (what the attempts send to the presence client, the finished notice).
#pragma once

#include <utility>

#include "rendezvous/connect/request_context.hpp"

namespace zanur::rendezvous::test {

using connect::Bytes16;
using connect::RequestContext;
using connect::ServiceClock;

struct TestRequest {
    TestRequest();

    std::pair<mpsc<rendezvous_client::PresenceCommand>::Sender, mpsc<rendezvous_client::PresenceCommand>::Receiver>
        presence = mpsc<rendezvous_client::PresenceCommand>::unbounded();
    std::pair<mpsc<presence::Addresses>::Sender, mpsc<presence::Addresses>::Receiver> addresses =
        mpsc<presence::Addresses>::unbounded();
    std::pair<mpsc<Bytes16>::Sender, mpsc<Bytes16>::Receiver> finished = mpsc<Bytes16>::unbounded();
    std::pair<oneshot<presence::RelayGrant>::Sender, oneshot<presence::RelayGrant>::Receiver> grant =
        oneshot<presence::RelayGrant>::channel();
    RequestContext ctx;  // its receivers of addresses and grant are taken from the pairs above
};

}  // namespace zanur::rendezvous::test
