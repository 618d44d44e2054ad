#include "vexo/messages/chat.hpp"

#include <array>

#include "common/text.hpp"

namespace zanur::vexo::messages {

namespace json = boost::json;

namespace {

constexpr std::string_view kBadChat = "chat invalide";
constexpr std::string_view kClipboardTooLarge = "presse-papiers trop grand";
constexpr std::string_view kBadTicket = "ticket d'évaluation invalide";

constexpr std::array<std::string_view, 6> kPowerNames = {"restart", "shutdown", "off", "sleep", "logoff", "cancel"};

bool is_id(std::string_view s) { return !s.empty() && s.size() <= chat_max_id; }

std::optional<std::string> take_id(const json::object& o, std::string_view key) {
    auto s = as_string(member(o, key));
    if (!s || !is_id(*s)) return std::nullopt;
    return std::string(*s);
}

}  // namespace

bool is_valid_text(std::string_view text) {
    return !text::trim_whitespace_and_bom(text).empty() && text::count_scalars(text) <= chat_max_chars;
}

std::optional<std::string> limit_text_4096(std::optional<std::string_view> text) {
    if (!text || !is_valid_text(*text)) return std::nullopt;
    return std::string(*text);
}

Result<std::optional<ChatMessage>, VexoError> decode_chat(std::span<const std::uint8_t> payload) {
    using R = Result<std::optional<ChatMessage>, VexoError>;
    if (payload.size() > chat_max_payload) return err(VexoError::protocol(kBadChat));
    auto parsed = parse_json_object(payload);
    if (!parsed) return err(parsed.error());
    const json::object& o = *parsed;
    auto type = as_string(member(o, "t"));
    if (!type) return err(VexoError::protocol(kBadChat));
    if (*type == "typing") {
        auto on = as_bool(member(o, "on"));
        if (!on) return err(VexoError::protocol(kBadChat));
        return R(ChatMessage{ChatTyping{*on}});
    }
    if (*type == "read" || *type == "ack") {
        auto id = take_id(o, "id");
        if (!id) return err(VexoError::protocol(kBadChat));
        if (*type == "read") return R(ChatMessage{ChatRead{std::move(*id)}});
        return R(ChatMessage{ChatAck{std::move(*id)}});
    }
    if (*type == "msg") {
        ChatMsg m;
        auto id = take_id(o, "id");
        if (!id) return err(VexoError::protocol(kBadChat));
        m.id = std::move(*id);
        auto text = limit_text_4096(as_string(member(o, "text")));
        if (!text) return err(VexoError::protocol(kBadChat));
        m.text = std::move(*text);
        auto at = as_signed(member(o, "at"));
        if (!at) return err(VexoError::protocol(kBadChat));
        m.at = *at;
        m.from = take_id(o, "from");
        if (auto name = as_string(member(o, "name")); name && name->size() <= chat_max_name) m.name = std::string(*name);
        return R(ChatMessage{std::move(m)});
    }
    return R(std::optional<ChatMessage>{});
}

Result<Bytes, VexoError> encode_chat(const ChatMessage& message) {
    JsonWriter w;
    bool valid = true;
    w.begin_object();
    std::visit(
        [&](const auto& m) {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, ChatMsg>) {
                valid = is_id(m.id) && is_valid_text(m.text) && (!m.from || is_id(*m.from)) &&
                        (!m.name || m.name->size() <= chat_max_name);
                w.key("t").string("msg").key("id").string(m.id).key("text").string(m.text).key("at").i64(m.at);
                if (m.from) w.key("from").string(*m.from);
                if (m.name) w.key("name").string(*m.name);
            } else if constexpr (std::is_same_v<T, ChatTyping>) {
                w.key("t").string("typing").key("on").boolean(m.on);
            } else {
                valid = is_id(m.id);
                w.key("t").string(std::is_same_v<T, ChatRead> ? "read" : "ack").key("id").string(m.id);
            }
        },
        message);
    w.end_object();
    if (!valid) return err(VexoError::protocol(kBadChat));
    auto out = std::move(w).finish();
    if (out && out->size() > chat_max_payload) return err(VexoError::protocol(kBadChat));
    return out;
}

std::string utf8_lossy(std::span<const std::uint8_t> s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const std::uint8_t b = s[i];
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        std::size_t len = 0;
        std::uint8_t lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) len = 2;
        else if (b == 0xE0) { len = 3; lo = 0xA0; }
        else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) len = 3;
        else if (b == 0xED) { len = 3; hi = 0x9F; }
        else if (b == 0xF0) { len = 4; lo = 0x90; }
        else if (b >= 0xF1 && b <= 0xF3) len = 4;
        else if (b == 0xF4) { len = 4; hi = 0x8F; }
        // Length of the valid prefix starting here; a whole sequence is copied, a broken
        // prefix becomes one replacement character.
        std::size_t good = 1;
        if (len > 0 && i + 1 < n && s[i + 1] >= lo && s[i + 1] <= hi) {
            good = 2;
            while (good < len && i + good < n && (s[i + good] & 0xC0) == 0x80) ++good;
        }
        if (len > 0 && good == len) {
            out.append(reinterpret_cast<const char*>(s.data() + i), len);
        } else {
            out += "\xEF\xBF\xBD";
        }
        i += good;
    }
    return out;
}

Result<std::string, VexoError> decode_clipboard(std::span<const std::uint8_t> payload) {
    if (payload.size() > clipboard_max_bytes) return err(VexoError::protocol(kClipboardTooLarge));
    return utf8_lossy(payload);
}

Result<std::string, VexoError> decode_rating_ticket(std::span<const std::uint8_t> payload) {
    if (payload.empty() || payload.size() > rating_ticket_max_bytes || !text::is_utf8(payload))
        return err(VexoError::protocol(kBadTicket));
    return std::string(payload.begin(), payload.end());
}

Bytes encode_power_kind(PowerKind kind) {
    const std::string_view name = kPowerNames[static_cast<std::size_t>(kind) % kPowerNames.size()];
    Bytes out;
    out.reserve(11 + name.size());
    for (std::string_view part : {std::string_view("{\"kind\":\""), name, std::string_view("\"}")})
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

}  // namespace zanur::vexo::messages
