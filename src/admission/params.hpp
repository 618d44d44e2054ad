// The tunables of admission in one place: the four tables that hold strangers' connections (the
// wait for a first byte, the web server's connections, the sessions' places with their line, the
// QUIC handshakes with theirs), what each source and all sources together may have the host
// start, and how long a stranger keeps a place before it must give way.
//
// The sizes are set by what it takes to keep a controller out. A place held by a stranger gives
// way once its grace is over, so a table of P places with a grace G serves P/G newcomers a second
// whoever holds it; a line of L in order of arrival then keeps a newcomer waiting L·G/P at most.
// Every table here holds at least 512 connections with its line, and the lines drain within 9 s,
// so that strangers need more than 500 connections at once, from as many addresses, to keep a
// controller out, while the host's work for them stays small: a place costs a socket and a few
// kilobytes (a web request with a whole 16 KiB head about 23 KiB, a QUIC handshake about
// 110 KiB), a session's start a key exchange and a signature, a QUIC handshake its TLS flight.
#pragma once

#include <chrono>
#include <cstddef>

#include "admission/token_bucket.hpp"

namespace zanur::admission {

using namespace std::chrono_literals;

// What admission remembers of sources outlives their connections, so each memory is bounded, at
// `remembered_sources` entries, and when one is full it forgets first what a person loses least
// by. A source whose entry is forgotten is a newcomer again, which an attacker from ever-new
// addresses is anyway, so filling a memory must not push out a person's entry first. It buys one
// thing, which the turn-aways pay for on purpose: once a knock record that was not whole has been
// forgotten, every source without a record starts with an empty burst for `knocks_back` (4 s), so
// that forgetting never hands a knocking source its free burst back.
//   - The SourceBook's budgets and failures: those that are the same as none (a full budget, no
//     failure), then the quarter with the least debt, a failure ranking after any debt. The
//     sources that spent most, and a person's failure, are the last to go.
//   - The SourceBook's turn-aways: those whose free burst is whole again, then the one nearest to
//     whole; for one `knocks_back` after such a forgetting, a source without a record starts with
//     an empty burst, so that a source that knocked never finds its burst whole for it.
//   - The places that went away within their grace (Places, per table): those whose grace is over,
//     then the oldest. Forgetting one spares its source only a renewal's price: its next place
//     starts a grace of its own, as a new address's would.
//   - The turns kept for sources whose clients left the line (KeptTurns): those too old to be
//     taken back, then the one whose connections waited least. A flood that joins and leaves
//     waits one serve a connection, so it pushes out its own turns; a person who gave up after
//     waiting more than about 1.1 s keeps theirs (the line holds 512 for 9 s at most, so within a
//     turn's life no more than 512 × 9 s of waiting can be shared among the 4,096 kept turns).
inline constexpr std::size_t remembered_sources = 4096;

// One table of places.
struct PlaceRules {
    std::size_t places = 16;     // in all, proven ones included
    std::size_t per_source = 4;  // held by one source
    std::chrono::nanoseconds grace{std::chrono::seconds(2)};
    // Whether each start spends the SourceBook (handshakes), or only what ends badly costs (the
    // wait for a first byte, web requests).
    bool counts_starts = true;

    bool operator==(const PlaceRules&) const = default;
};

// A line of connections that found no place.
struct LineRules {
    std::size_t capacity = 64;
    std::chrono::nanoseconds max_wait{std::chrono::seconds(9)};
    std::chrono::nanoseconds check_period{std::chrono::milliseconds(25)};
    std::size_t per_source = 1;  // waiting from one source: its share of the places it waits for

    bool operator==(const LineRules&) const = default;
};

// The budgets of one book, and how it remembers what sources did.
struct BookRules {
    Budget per_source;
    Budget in_all;
    // A source's free turn-aways are a burst of its share of the table that turned it away (a
    // browser's page of connections, a few people behind one address), and the whole burst comes
    // back over this: a person trying again every second or so, or a client's retransmissions,
    // never pay, while a source that knocks more often pays for every knock past its burst.
    std::chrono::nanoseconds knocks_back{std::chrono::seconds(4)};
    // How long a failure is remembered after the last one: a source's failures in a row, each
    // within this of the last, decide who leaves a full line (WaitingLine: more than one, or one
    // with other tries under way, stands worse), for longer than strangers that keep coming back
    // take to come round again. They never decide who is served first.
    std::chrono::nanoseconds failure_remembered{std::chrono::seconds(60)};

    bool operator==(const BookRules&) const = default;
};

// Handshake starts of one source: a burst that covers a person who mistypes the password a few
// times (each failure costs its start and one more token; the lockout comes after five), then one
// start every four seconds. A source that keeps failing faster than that spends its budget, and
// once spent it is refused before the host does any work for it. Proving the password makes the
// budget whole again.
inline constexpr Budget per_source_starts{12, 4s};

// Session handshakes (over TCP, the WebSocket and QUIC) started by all sources together: a key
// exchange and a signature each, 200 a second. The quietest sources may use the last of it.
inline constexpr Budget all_session_starts{64, 5ms};
// QUIC handshakes started by all sources together on one endpoint: TLS with a certificate
// signature and a connection's memory each, about 0.7 ms of a core with its Retry: 333 a second
// keep a flood of them within a quarter of a core.
inline constexpr Budget all_quic_handshakes{96, 3ms};
// QUIC handshakes started on an address's word alone (without our Retry token), by all addresses
// together on one endpoint: a client that comes now and then is spared the Retry's round trip,
// while Initials from ever-new addresses, readable or not, are asked to prove their address past
// the first few, at the cost of a Retry: making a connection for one costs the host far more.
inline constexpr Budget quic_unvalidated_starts{16, 100ms};

inline constexpr BookRules host_book{per_source_starts, all_session_starts};
inline constexpr BookRules quic_book{per_source_starts, all_quic_handshakes};

// How long a stranger keeps its place before it gives way to anyone: the time the slowest honest
// client needs from its admission to its proof (a key derivation of a few hundred milliseconds
// on a slow machine, and a few round trips).
inline constexpr std::chrono::milliseconds session_grace{2000};
// A QUIC handshake with our Retry token behind it needs one round trip more and the client's
// certificate check: half a second is a round trip of 400 ms and more.
inline constexpr std::chrono::milliseconds quic_handshake_grace{500};
// A TCP client sends its first byte at once (a browser's page request, a controller's hello).
inline constexpr std::chrono::milliseconds first_byte_grace{1000};
// A browser sends its request at once, and a page's requests follow each other closely.
inline constexpr std::chrono::milliseconds web_grace{2000};

// Accepted TCP connections waiting for their first byte: a socket each, nothing more.
inline constexpr PlaceRules first_byte_places{512, 8, first_byte_grace, false};
// The web server's connections past their first byte (HTTP, and WebSocket bridges until the
// engine takes their sessions): a request head of 16 KiB at most each, a WebSocket waiting for its
// first bytes no buffer (512 held the host's memory 6 MiB above its base, 12 KiB each with their
// sockets' state; 512 requests with 15,000 bytes of head, 12 MiB).
inline constexpr PlaceRules web_places{512, 16, web_grace, false};
// The engine's session places, whose handshakes have started: 128 in all, 4 for one source.
inline constexpr PlaceRules session_places{128, 4, session_grace, true};
// QUIC handshakes under way on one endpoint: a TLS session and a QUIC connection's state each,
// about 110 KiB, so 256 of them; with their short grace they serve 512 newcomers a second.
inline constexpr PlaceRules quic_handshake_places{256, 8, quic_handshake_grace, true};
// Of those, handshakes of clients that have not proven their address (no Retry token): past
// this many a new client first gets a Retry.
inline constexpr std::size_t quic_unvalidated_handshakes = 16;

// Session connections that found no place wait for one in order of arrival, each source as many
// as its share of the places (people behind one address), at most 512 and each for at most 9 s;
// the turn of one whose client left is kept for its source's next connection for 9 s from the
// turn's first arrival. With every place held by strangers the line moves by all the places every
// grace (64 a second, a little less as places are looked at every 25 ms): the last of a full line
// reaches its place in about 8 s, later when turns taken back go ahead of it (its wait is at most
// 9 s from its own arrival), and proves itself within the time a controller gives its connection.
// The line is looked at every 25 ms while any waits (places free on the sessions' own strands).
inline constexpr LineRules session_line{512, 9s, 25ms, session_places.per_source};
// QUIC clients whose Initial (with our Retry token) found no handshake place: their Initials
// wait for one the same way, for at most 4 s (a client gives its handshake 5 s or more).
inline constexpr LineRules quic_line{512, 4s, 25ms, quic_handshake_places.per_source};

}  // namespace zanur::admission
