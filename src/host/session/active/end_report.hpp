// The end of an active session: the bytes still owed and the goodbye written within one
// second, the write side shut, the session's side workers stopped, the end reported to the
// engine, and a summary line for the ends worth one.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "host/core/end_reasons.hpp"
#include "host/session/active/active_state.hpp"
#include "host/session/session_io.hpp"

namespace zanur::host::session::active {

inline constexpr std::chrono::seconds GOODBYE_BUDGET{1};

// What the session task kept for the summary line.
struct EndValues {
    std::string_view transport_label;
    std::string_view peer_label;
    Instant start;
    std::int64_t inactivity_seconds = 10;
    std::string quic_suffix;  // how a QUIC connection closed and what it carried; empty otherwise
};

// How long the end waits for a QUIC connection's close reason before it reports it open.
inline constexpr std::chrono::milliseconds QUIC_CLOSE_WAIT{1500};

// ", QUIC : <reason>, émis <KiB> Ko, reçus <KiB> Ko, paquets perdus <lost>/<sent>".
std::string quic_summary(std::string_view close_reason, std::uint64_t bytes_sent, std::uint64_t bytes_received,
                         std::uint64_t packets_lost, std::uint64_t packets_sent);

// The summary line for a lost connection, inactivity, a protocol or I/O error and a failed
// capture; none for the other ends.
std::optional<std::string> summary_line(core::SessionEndReason reason, const EndValues& values, Instant now);

// Never fails: every error on the way is dropped.
boost::asio::awaitable<void> end_session(std::shared_ptr<ActiveSession> s, session::SessionIo& io,
                                         core::SessionEndReason reason,
                                         EndValues values);

}  // namespace zanur::host::session::active
