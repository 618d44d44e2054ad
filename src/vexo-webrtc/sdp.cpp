#include "vexo-webrtc/sdp.hpp"

#include <charconv>


namespace zanur::webrtc::sdp {
namespace {

std::vector<std::string_view> split_words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && line[at] == ' ') ++at;
        std::size_t end = at;
        while (end < line.size() && line[end] != ' ') ++end;
        if (end > at) words.push_back(line.substr(at, end - at));
        at = end;
    }
    return words;
}

template <class T>
std::optional<T> number(std::string_view text) {
    T value{};
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> hex_pairs(std::string_view text) {
    std::vector<std::uint8_t> out;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::size_t at = 0;
    while (at < text.size()) {
        if (text.size() - at < 2) return std::nullopt;
        const int hi = digit(text[at]);
        const int lo = digit(text[at + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
        at += 2;
        if (at < text.size()) {
            if (text[at] != ':') return std::nullopt;
            ++at;
        }
    }
    return out;
}

}  // namespace

std::optional<Offer> parse_offer(std::string_view text) {
    Offer offer;
    // Session-level values apply to every section unless a section gives its own.
    std::string s_ufrag, s_pwd, s_fp_alg, s_setup;
    std::vector<std::uint8_t> s_fp;
    std::string m_ufrag, m_pwd, m_fp_alg, m_setup;
    std::vector<std::uint8_t> m_fp;
    bool saw_version = false;
    bool bad = false;
    int section = -1;
    auto close_section = [&] {
        if (section < 0 || !offer.application || *offer.application != static_cast<std::size_t>(section)) return;
        offer.ice_ufrag = m_ufrag.empty() ? s_ufrag : m_ufrag;
        offer.ice_pwd = m_pwd.empty() ? s_pwd : m_pwd;
        offer.fingerprint_algorithm = m_fp.empty() ? s_fp_alg : m_fp_alg;
        offer.fingerprint = m_fp.empty() ? s_fp : m_fp;
        offer.setup = m_setup.empty() ? s_setup : m_setup;
    };
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() < 2 || line[1] != '=') continue;
        const char kind = line[0];
        const std::string_view value = line.substr(2);
        if (kind == 'v') {
            saw_version = value == "0";
            continue;
        }
        if (kind == 'm') {
            close_section();
            const auto words = split_words(value);
            if (words.size() < 4) return std::nullopt;
            MediaSection m{std::string(words[0]), std::string(words[2]), std::string(words[3]), {}};
            if (m.kind == "application" && m.protocol.find("DTLS/SCTP") != std::string::npos && !offer.application) {
                offer.application = offer.sections.size();
            }
            offer.sections.push_back(std::move(m));
            section = static_cast<int>(offer.sections.size()) - 1;
            m_ufrag.clear(); m_pwd.clear(); m_fp_alg.clear(); m_fp.clear(); m_setup.clear();
            continue;
        }
        if (kind != 'a') continue;
        const std::size_t colon = value.find(':');
        const std::string_view name = value.substr(0, colon);
        const std::string_view arg = colon == std::string_view::npos ? std::string_view{} : value.substr(colon + 1);
        const bool in_media = section >= 0;
        if (name == "ice-ufrag") {
            (in_media ? m_ufrag : s_ufrag) = std::string(arg);
        } else if (name == "ice-pwd") {
            (in_media ? m_pwd : s_pwd) = std::string(arg);
        } else if (name == "setup") {
            (in_media ? m_setup : s_setup) = std::string(arg);
        } else if (name == "fingerprint") {
            const auto words = split_words(arg);
            auto bytes = words.size() == 2 ? hex_pairs(words[1]) : std::nullopt;
            if (!bytes) { bad = true; continue; }
            (in_media ? m_fp_alg : s_fp_alg) = lower(words[0]);
            (in_media ? m_fp : s_fp) = std::move(*bytes);
        } else if (in_media && name == "mid") {
            offer.sections.back().mid = std::string(arg);
        } else if (in_media && offer.application && *offer.application == static_cast<std::size_t>(section)) {
            if (name == "sctp-port") {
                if (auto p = number<std::uint16_t>(arg)) offer.sctp_port = *p;
            } else if (name == "max-message-size") {
                if (auto p = number<std::uint32_t>(arg)) offer.max_message_size = *p;
            } else if (name == "candidate") {
                offer.candidates.emplace_back(value);
            }
        }
    }
    close_section();
    if (!saw_version || bad) return std::nullopt;
    if (offer.application && (offer.ice_ufrag.empty() || offer.ice_pwd.empty() || offer.fingerprint.empty())) {
        return std::nullopt;
    }
    return offer;
}

std::optional<Candidate> parse_candidate(std::string_view text) {
    if (!text.starts_with("candidate:")) return std::nullopt;
    // foundation component transport priority address port "typ" type [extensions...]
    const auto words = split_words(text.substr(10));
    if (words.size() < 8 || words[6] != "typ") return std::nullopt;
    const auto component = number<std::uint32_t>(words[1]);
    const auto priority = number<std::uint32_t>(words[3]);
    const auto port = number<std::uint16_t>(words[5]);
    if (!component || !priority || !port || lower(words[2]) != "udp") return std::nullopt;
    boost::system::error_code ec;
    const auto ip = boost::asio::ip::make_address(std::string(words[4]), ec);
    if (ec) return std::nullopt;  // a host name (mDNS) cannot be reached from here
    return Candidate{std::string(words[0]), *component, *priority, {ip, *port}, std::string(words[7])};
}

std::string candidate_line(const LocalCandidateLine& c) {
    std::string line = "candidate:" + c.foundation + " 1 udp " + std::to_string(c.priority) + " " +
                       c.address.address().to_string() + " " + std::to_string(c.address.port()) + " typ " + c.type;
    if (c.base) {
        line += " raddr " + c.base->address().to_string() + " rport " + std::to_string(c.base->port());
    }
    return line;
}

std::string write_answer(const Offer& offer, const AnswerParams& p) {
    std::string out;
    auto line = [&](std::string_view l) { out.append(l); out.append("\r\n"); };
    line("v=0");
    line("o=- " + std::to_string(p.session_id) + " 2 IN IP4 127.0.0.1");
    line("s=-");
    line("t=0 0");
    if (offer.application) line("a=group:BUNDLE " + offer.sections[*offer.application].mid);
    for (std::size_t i = 0; i < offer.sections.size(); ++i) {
        const MediaSection& m = offer.sections[i];
        if (!offer.application || i != *offer.application) {
            line("m=" + m.kind + " 0 " + m.protocol + " " + m.format);
            line("c=IN IP4 0.0.0.0");
            if (!m.mid.empty()) line("a=mid:" + m.mid);
            line("a=inactive");
            continue;
        }
        line("m=application 9 " + m.protocol + " " + m.format);
        line("c=IN IP4 0.0.0.0");
        line("a=ice-ufrag:" + p.ice_ufrag);
        line("a=ice-pwd:" + p.ice_pwd);
        line("a=fingerprint:sha-256 " + p.fingerprint);
        line("a=setup:" + p.setup);
        if (!m.mid.empty()) line("a=mid:" + m.mid);
        line("a=sctp-port:" + std::to_string(p.sctp_port));
        line("a=max-message-size:" + std::to_string(p.max_message_size));
        for (const auto& c : p.candidates) line("a=" + candidate_line(c));
        line("a=end-of-candidates");
    }
    return out;
}

}  // namespace zanur::webrtc::sdp
