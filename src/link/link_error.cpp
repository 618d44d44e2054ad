#include "link/link_error.hpp"

#include <array>
#include <cstdio>
#include <utility>

#include "common/log.hpp"

namespace zanur::link {

namespace {

constexpr std::array<std::pair<std::uint16_t, std::string_view>, 40> code_names{{
    {0x0000, "OK"},
    {0x0101, "FRAME_TRUNCATED"},
    {0x0102, "FRAME_TOO_LARGE"},
    {0x0103, "VARINT_NON_CANONICAL"},
    {0x0104, "UNKNOWN_KIND"},
    {0x0105, "FLAGS_INVALID"},
    {0x0106, "TRAILING_BYTES"},
    {0x0107, "PAYLOAD_MALFORMED"},
    {0x0201, "HANDSHAKE_FAILED"},
    {0x0202, "HELLO_INVALID"},
    {0x0203, "KEY_CHANGED"},
    {0x0204, "NEED_FULL_HANDSHAKE"},
    {0x0205, "REPLAYED_HANDSHAKE"},
    {0x0206, "HANDSHAKE_TIMEOUT"},
    {0x0207, "UNEXPECTED_MESSAGE"},
    {0x0208, "UNSUPPORTED_AUTH_MODE"},
    {0x0301, "AUTH_FAILED"},
    {0x0302, "AUTH_LOCKED"},
    {0x0303, "ACCEPT_REFUSED"},
    {0x0304, "ACCEPT_TIMEOUT"},
    {0x0401, "PEER_TOO_OLD"},
    {0x0402, "SELF_TOO_OLD"},
    {0x0403, "CAPABILITY_REQUIRED"},
    {0x0404, "CAPS_MALFORMED"},
    {0x0501, "UNKNOWN_CHANNEL"},
    {0x0502, "CHANNEL_NOT_OPEN"},
    {0x0503, "CHANNEL_ALREADY_OPEN"},
    {0x0504, "KIND_NOT_ALLOWED"},
    {0x0505, "CHANNEL_REFUSED"},
    {0x0506, "STREAM_DUPLICATE"},
    {0x0601, "DECRYPT_FAILED"},
    {0x0602, "REPLAY"},
    {0x0603, "COUNTER_OUT_OF_RANGE"},
    {0x0604, "COUNTER_EXHAUSTED"},
    {0x0701, "RATE_EXCEEDED"},
    {0x0702, "QUEUE_OVERFLOW"},
    {0x0801, "NORMAL_CLOSE"},
    {0x0802, "IDLE_TIMEOUT"},
    {0x0803, "INTERNAL_ERROR"},
    {0x0804, "SHUTTING_DOWN"},
}};

constexpr std::array<std::string_view, 17> transport_code_names{
    "NO_ERROR",          "INTERNAL_ERROR",        "CONNECTION_REFUSED",     "FLOW_CONTROL_ERROR",
    "STREAM_LIMIT_ERROR", "STREAM_STATE_ERROR",   "FINAL_SIZE_ERROR",       "FRAME_ENCODING_ERROR",
    "TRANSPORT_PARAMETER_ERROR", "CONNECTION_ID_LIMIT_ERROR", "PROTOCOL_VIOLATION", "INVALID_TOKEN",
    "APPLICATION_ERROR", "CRYPTO_BUFFER_EXCEEDED", "KEY_UPDATE_ERROR",     "AEAD_LIMIT_REACHED",
    "NO_VIABLE_PATH"};

std::string hex4(std::uint16_t v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%04x", v);
    return buf;
}

struct TextOf {
    std::string operator()(const DatagramTooLarge& e) const {
        return "datagramme trop grand : " + std::to_string(e.size) + " > " + std::to_string(e.max);
    }
    std::string operator()(const DatagramsUnsupported&) const { return "datagrammes non supportés par le pair"; }
    std::string operator()(const Closed& e) const {
        return "connexion fermée (code " + hex4(e.code) + ", par le pair : " + (e.by_peer ? "true" : "false") + ")";
    }
    std::string operator()(const DuplicateStream& e) const {
        return "flux dupliqué pour le canal " + std::to_string(e.channel);
    }
    std::string operator()(const BadStreamPrefix&) const { return "premier octet de flux invalide"; }
    std::string operator()(const Frame& e) const {
        auto name = close_code_name(e.code);
        return "trame invalide : " + (name ? std::string(*name) : hex4(e.code));
    }
    std::string operator()(const Transport& e) const { return "erreur de transport : " + e.text; }
};

}  // namespace

std::optional<std::string_view> close_code_name(std::uint16_t code) {
    for (const auto& [value, name] : code_names)
        if (value == code) return name;
    return std::nullopt;
}

std::string display_text(const LinkError& error) { return std::visit(TextOf{}, error); }

bool operator==(const Closed& a, const Closed& b) { return a.code == b.code && a.by_peer == b.by_peer; }

std::string quic_end_text(const ConnectionEnd& end) {
    using K = ConnectionEnd::Kind;
    switch (end.kind) {
    case K::peer_application_close:
        return "closed by peer: application error " + std::to_string(end.code) +
               (end.text.empty() ? "" : " (" + end.text + ")");
    case K::peer_transport_close: {
        std::string name;
        if (end.code < transport_code_names.size())
            name = transport_code_names[end.code];
        else if (end.code >= 0x100 && end.code <= 0x1ff)
            name = "CRYPTO_ERROR (TLS alert " + std::to_string(end.code - 0x100) + ")";
        else
            name = "code " + std::to_string(end.code);
        return "closed by peer: " + name + (end.text.empty() ? "" : ": " + end.text);
    }
    case K::stateless_reset:
        return "reset by peer";
    case K::idle_timeout:
        return "timed out";
    case K::local_close:
        return "closed";
    case K::local_error:
        return end.text;
    }
    return end.text;
}

LinkError link_error_from_quic(const ConnectionEnd& end) {
    using K = ConnectionEnd::Kind;
    switch (end.kind) {
    case K::peer_application_close:
        return Closed{end.code < 0x10000 ? static_cast<std::uint16_t>(end.code) : close_code::internal_error, true};
    case K::local_close:
        // The local code is not kept: every local close reads as INTERNAL_ERROR.
        return Closed{close_code::internal_error, false};
    default:
        return Transport{quic_end_text(end)};
    }
}

std::optional<std::string> close_reason_text(const std::optional<ConnectionEnd>& end) {
    if (!end) return std::nullopt;
    using K = ConnectionEnd::Kind;
    switch (end->kind) {
    case K::peer_transport_close:
        return std::string(log::in_language("fermée par le pair (erreur de transport ", "closed by the peer (transport error ")) +
               quic_end_text(*end) + ")";
    case K::peer_application_close:
        return std::string(log::in_language("fermée par le pair (code applicatif ", "closed by the peer (application code ")) +
               std::to_string(end->code) + ")";
    case K::stateless_reset:
        return std::string(log::in_language("réinitialisée par le pair (stateless reset)", "reset by the peer (stateless reset)"));
    case K::idle_timeout:
        return std::string(log::in_language("délai d'inactivité QUIC dépassé (plus aucun paquet du pair)",
                                            "QUIC idle timeout (no more packets from the peer)"));
    case K::local_close:
        return std::string(log::in_language("fermée localement", "closed locally"));
    case K::local_error:
        return quic_end_text(*end);
    }
    return std::nullopt;
}

}  // namespace zanur::link
