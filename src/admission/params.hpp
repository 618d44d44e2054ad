// The tunables of admission in one place: what each source and all sources together may have
// the host start, and how long a stranger keeps a place before it must give way.
#pragma once

#include <chrono>

#include "admission/places.hpp"
#include "admission/source_book.hpp"
#include "admission/waiting_line.hpp"

namespace zanur::admission {

// Handshake starts of one source: a burst that covers a person who mistypes the password a few
// times (each failure costs its start and one more token; the lockout comes after five), then one
// start every four seconds. A source that keeps failing faster than that spends its budget, and
// once spent it is refused before the host does any work for it; it also ranks as the busiest,
// so its places are the first to go. Proving the password makes the budget whole again.
inline constexpr Budget per_source_starts{12, std::chrono::seconds(4)};

// Session handshakes (over TCP, the WebSocket and QUIC) started by all sources together: a key
// exchange and a signature each. The quietest sources may use the last of it.
inline constexpr Budget all_session_starts{64, std::chrono::milliseconds(10)};
// QUIC handshakes started by all sources together on one endpoint: TLS with a certificate
// signature and a connection's memory each.
inline constexpr Budget all_quic_handshakes{64, std::chrono::milliseconds(10)};

// QUIC handshakes started on an address's word alone (without our Retry token), by all addresses
// together on one endpoint: a client that comes now and then is spared the Retry's round trip,
// while Initials from ever-new addresses, readable or not, are asked to prove their address past
// the first few, at the cost of a Retry: making a connection for one costs the host far more.
inline constexpr Budget quic_unvalidated_starts{16, std::chrono::milliseconds(100)};

// How long a stranger keeps its place before it gives way to anyone: the time the slowest honest
// client needs from its admission to its proof (a key derivation of a few hundred milliseconds
// on a slow machine, and a few round trips).
inline constexpr std::chrono::milliseconds session_grace{2000};
// A QUIC handshake needs two round trips and the client's certificate check.
inline constexpr std::chrono::milliseconds quic_handshake_grace{1000};
// A TCP client sends its first byte at once (a browser's page request, a controller's hello).
inline constexpr std::chrono::milliseconds first_byte_grace{1000};

// The engine's session places: 16 in all, 4 for one source.
inline constexpr PlaceRules session_places{16, 4, session_grace, true};

// Session connections that found no place wait for one in order of arrival, each source once,
// at most 64 and for at most 9 s. A place held without a proof gives way after its grace, so with
// every place held by strangers the line moves by all the places every grace (16 every 2 s, a
// little more as places are looked at every 25 ms): the wait lets the last of a full line reach
// its place (8 s and a little) and prove itself, and stays under the time a controller gives its
// connection. The line is looked at every 25 ms while any waits (places free on the sessions' own
// strands).
inline constexpr LineRules session_line{64, std::chrono::seconds(9), std::chrono::milliseconds(25)};

}  // namespace zanur::admission
