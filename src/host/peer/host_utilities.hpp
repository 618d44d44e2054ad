// Small routines of the host shared by the handshake, the session and the engine: the
// cleaning of a controller's name, the QUIC close suffix of log lines, the probe answer, the
// wall clock, the installation-type test, list comparisons and the parsing of id lists.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zanur::peer {

// Control characters (U+0000-U+001F, U+007F-U+009F) removed, at most 64 characters kept,
// then white space trimmed at both ends. Malformed UTF-8 becomes U+FFFD.
std::string clean_name(std::string_view name);

// " : QUIC " and the close reason when the session's QUIC connection has one, else empty.
std::string quic_suffix(const std::optional<std::string>& quic_close_reason);

// The answer to a probe: an 8-byte probe comes back with the host clock appended (big-endian
// microseconds since the engine started, saturating at 2^63 - 1); anything else is echoed.
std::vector<std::uint8_t> probe_answer(bool enabled, std::chrono::steady_clock::time_point started_at,
                                       std::span<const std::uint8_t> payload,
                                       std::chrono::steady_clock::time_point now);

// True when the first `count` texts of both lists are equal byte for byte.
bool names_equal(const std::vector<std::string>& a, const std::vector<std::string>& b, std::size_t count);

}  // namespace zanur::peer

namespace zanur::wall_clock {

// Whole seconds since the Unix epoch; 0 for a system clock set before it.
std::uint64_t now_seconds();

}  // namespace zanur::wall_clock

namespace zanur::host_info {

// True when a line holding "InstallationType" ends with the word Core or Server (any case).
bool parse_installation_type(std::span<const std::uint8_t> output);

}  // namespace zanur::host_info

namespace zanur::vdisplay {

// The ids owned by `owner` (only `filter` when one is given), in the pairs' order.
std::vector<std::int32_t> collect_owner_ids(std::span<const std::pair<std::uint64_t, std::int32_t>> pairs,
                                            std::uint64_t owner, std::optional<std::int32_t> filter);
std::vector<std::int32_t> collect_all_owner_ids(std::span<const std::pair<std::uint64_t, std::int32_t>> pairs,
                                                std::uint64_t owner);

}  // namespace zanur::vdisplay

namespace zanur::engine {

// The decimal ids of a command, one leading "+" allowed; texts that are not a u64 are skipped.
std::vector<std::uint64_t> parse_ids(const std::vector<std::string>& texts);

}  // namespace zanur::engine
