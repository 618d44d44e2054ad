// The link's errors: the 16-bit application close codes that travel in QUIC
// CONNECTION_CLOSE frames, the LinkError values the link's operations report (with their
// fixed French texts), and how the end of a QUIC connection turns into both.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zanur::link {

// Application close codes: high byte the group, low byte the code within it.
namespace close_code {
inline constexpr std::uint16_t ok = 0x0000;
inline constexpr std::uint16_t unknown_channel = 0x0501;
inline constexpr std::uint16_t stream_duplicate = 0x0506;
inline constexpr std::uint16_t normal_close = 0x0801;
inline constexpr std::uint16_t idle_timeout = 0x0802;
inline constexpr std::uint16_t internal_error = 0x0803;
inline constexpr std::uint16_t shutting_down = 0x0804;
}  // namespace close_code

// The name of a close code ("STREAM_DUPLICATE"), or nothing for a code outside the table.
std::optional<std::string_view> close_code_name(std::uint16_t code);

struct DatagramTooLarge {
    std::uint64_t size = 0;
    std::uint64_t max = 0;
};
struct DatagramsUnsupported {};
struct Closed {
    std::uint16_t code = 0;
    bool by_peer = false;
};
struct DuplicateStream {
    std::uint8_t channel = 0;
};
struct BadStreamPrefix {};
struct Frame {
    std::uint16_t code = 0;
};
struct Transport {
    std::string text;
};

using LinkError =
    std::variant<DatagramTooLarge, DatagramsUnsupported, Closed, DuplicateStream, BadStreamPrefix, Frame, Transport>;

std::string display_text(const LinkError& error);
bool operator==(const Closed& a, const Closed& b);

// How a QUIC connection ended, as the QUIC layer saw it.
struct ConnectionEnd {
    enum class Kind {
        peer_application_close,  // `code` is the peer's application code
        peer_transport_close,    // `code` is the peer's transport code, `text` describes it
        stateless_reset,
        idle_timeout,
        local_close,             // this side closed (with any code)
        local_error,             // version mismatch, a local transport error, IDs exhausted...
    };
    Kind kind = Kind::local_close;
    std::uint64_t code = 0;
    std::string text;  // the QUIC layer's own description
};

// The QUIC layer's own description of an ending (English, like the library's texts).
std::string quic_end_text(const ConnectionEnd& end);
// The LinkError a connection ending reports.
LinkError link_error_from_quic(const ConnectionEnd& end);
// The sentence that says why a connection ended, in the language of the diagnostic lines; nothing
// while it is open.
std::optional<std::string> close_reason_text(const std::optional<ConnectionEnd>& end);

}  // namespace zanur::link
