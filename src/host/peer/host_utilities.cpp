#include "host/peer/host_utilities.hpp"

#include <algorithm>
#include <limits>

#include "logic/unicode.hpp"

namespace zanur::peer {

namespace {

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string clean_name(std::string_view name) {
    std::u32string kept;
    for (char32_t c : unicode::decode_lossy(name)) {
        if (is_control(c)) continue;
        kept.push_back(c);
        if (kept.size() == 64) break;  // the limit applies before trimming
    }
    std::size_t begin = 0, end = kept.size();
    while (begin < end && is_white_space(kept[begin])) ++begin;
    while (end > begin && is_white_space(kept[end - 1])) --end;
    return unicode::encode(std::u32string_view(kept).substr(begin, end - begin));
}

std::string quic_suffix(const std::optional<std::string>& reason) {
    if (!reason) return {};
    return " : QUIC " + *reason;
}

std::vector<std::uint8_t> probe_answer(bool enabled, std::chrono::steady_clock::time_point started_at,
                                       std::span<const std::uint8_t> payload,
                                       std::chrono::steady_clock::time_point now) {
    std::vector<std::uint8_t> out(payload.begin(), payload.end());
    if (!enabled || payload.size() != 8) return out;
    const auto elapsed = now > started_at ? now - started_at : std::chrono::steady_clock::duration::zero();
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
    const std::uint64_t clock =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(us), std::numeric_limits<std::int64_t>::max());
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(clock >> (8 * i)));
    return out;
}

bool names_equal(const std::vector<std::string>& a, const std::vector<std::string>& b, std::size_t count) {
    if (a.size() < count || b.size() < count) return false;
    for (std::size_t i = 0; i < count; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

}  // namespace zanur::peer

namespace zanur::wall_clock {

std::uint64_t now_seconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

}  // namespace zanur::wall_clock

namespace zanur::host_info {

namespace {

bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

bool parse_installation_type(std::span<const std::uint8_t> output) {
    const std::string text = unicode::valid_utf8(
        std::string_view(reinterpret_cast<const char*>(output.data()), output.size()));
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        std::string_view line(text.data() + pos, nl - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.find("InstallationType") != std::string_view::npos) {
            std::size_t end = line.size();
            while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
            std::size_t begin = end;
            while (begin > 0 && line[begin - 1] != ' ' && line[begin - 1] != '\t') --begin;
            const auto word = line.substr(begin, end - begin);
            if (ascii_iequal(word, "core") || ascii_iequal(word, "server")) return true;
        }
        pos = nl + 1;
    }
    return false;
}

}  // namespace zanur::host_info

namespace zanur::vdisplay {

std::vector<std::int32_t> collect_owner_ids(std::span<const std::pair<std::uint64_t, std::int32_t>> pairs,
                                            std::uint64_t owner, std::optional<std::int32_t> filter) {
    std::vector<std::int32_t> out;
    for (const auto& [o, id] : pairs)
        if (o == owner && (!filter || *filter == id)) out.push_back(id);
    return out;
}

std::vector<std::int32_t> collect_all_owner_ids(std::span<const std::pair<std::uint64_t, std::int32_t>> pairs,
                                                std::uint64_t owner) {
    return collect_owner_ids(pairs, owner, std::nullopt);
}

}  // namespace zanur::vdisplay

namespace zanur::engine {

std::vector<std::uint64_t> parse_ids(const std::vector<std::string>& texts) {
    std::vector<std::uint64_t> out;
    for (std::string_view t : texts) {
        if (t.empty() || t == "+" || t == "-") continue;
        if (t.front() == '+') t.remove_prefix(1);
        if (t.empty()) continue;
        std::uint64_t v = 0;
        bool ok = true;
        for (char c : t) {
            if (c < '0' || c > '9') {
                ok = false;
                break;
            }
            const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
            if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
                ok = false;
                break;
            }
            v = v * 10 + d;
        }
        if (ok) out.push_back(v);
    }
    return out;
}

}  // namespace zanur::engine
