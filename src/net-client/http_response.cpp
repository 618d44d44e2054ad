#include "net-client/http_response.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>

#include "common/text.hpp"
#include "net-client/url.hpp"

namespace zanur::net_client {

namespace {

constexpr std::string_view crlf = "\r\n";

std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string_view trim(std::string_view s) { return text::trim_whitespace_and_bom(s); }

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::optional<std::uint64_t> parse_hex(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        const int d = text::hex_digit_value(c);
        if (d < 0) return std::nullopt;
        if (value > (std::numeric_limits<std::uint64_t>::max() >> 4)) return std::nullopt;
        value = value << 4 | static_cast<std::uint64_t>(d);
    }
    return value;
}

}  // namespace

ChunkOutcome decode_chunked(std::span<const std::uint8_t> bytes) {
    std::vector<std::uint8_t> body;
    const std::string_view all = as_text(bytes);
    std::size_t at = 0;
    for (;;) {
        const std::size_t line_end = all.find(crlf, at);
        if (line_end == std::string_view::npos) return Incomplete{};
        std::string_view size_line = all.substr(at, line_end - at);
        if (!text::is_utf8(size_line)) return std::string("taille de bloc illisible");
        size_line = size_line.substr(0, size_line.find(';'));
        const auto size = parse_hex(trim(size_line));
        if (!size) return std::string("taille de bloc illisible");
        if (*size == 0) return body;
        const std::size_t data = line_end + 2;
        if (all.size() - data < *size) return Incomplete{};
        body.insert(body.end(), bytes.begin() + static_cast<std::ptrdiff_t>(data),
                    bytes.begin() + static_cast<std::ptrdiff_t>(data + *size));
        const std::size_t after = data + *size;
        if (all.size() - after < 2) return Incomplete{};
        if (all.substr(after, 2) != crlf) return std::string("bloc mal terminé");
        at = after + 2;
    }
}

ParseOutcome parse_response(std::span<const std::uint8_t> buffer, bool end_of_stream) {
    const std::string_view all = as_text(buffer);
    const std::size_t head_end = all.find("\r\n\r\n");
    if (head_end == std::string_view::npos) {
        if (end_of_stream) return std::string("réponse incomplète");
        return Incomplete{};
    }
    const std::string_view head = all.substr(0, head_end);
    const std::span<const std::uint8_t> rest = buffer.subspan(head_end + 4);
    if (!text::is_utf8(head)) return std::string("en-têtes illisibles");

    HttpResponse response;
    std::size_t line_start = 0;
    bool first = true;
    for (;;) {
        const std::size_t line_stop = std::min(head.find(crlf, line_start), head.size());
        const std::string_view line = head.substr(line_start, line_stop - line_start);
        if (first) {
            const std::size_t space = line.find(' ');
            if (!line.substr(0, space).starts_with("HTTP/1.")) return std::string("réponse non HTTP/1");
            std::string_view status_text;
            if (space != std::string_view::npos) {
                const std::size_t second = line.find(' ', space + 1);
                status_text = line.substr(space + 1, second == std::string_view::npos ? line.npos : second - space - 1);
            }
            const auto status = parse_decimal(status_text, std::numeric_limits<std::uint16_t>::max());
            if (!status) return std::string("statut illisible");
            response.status = static_cast<std::uint16_t>(*status);
            first = false;
        } else {
            const std::size_t colon = line.find(':');
            if (colon == std::string_view::npos) return std::string("en-tête illisible");
            response.headers.emplace_back(lower_ascii(trim(line.substr(0, colon))),
                                          std::string(trim(line.substr(colon + 1))));
        }
        if (line_stop >= head.size()) break;
        line_start = line_stop + 2;
    }

    auto header = [&](std::string_view name) -> const std::string* {
        for (const auto& [n, v] : response.headers)
            if (n == name) return &v;
        return nullptr;
    };
    if (const std::string* te = header("transfer-encoding"); te && lower_ascii(*te).find("chunked") != std::string::npos) {
        auto chunked = decode_chunked(rest);
        if (auto* e = std::get_if<std::string>(&chunked)) return std::move(*e);
        if (std::holds_alternative<Incomplete>(chunked)) {
            if (end_of_stream) return std::string("réponse incomplète");
            return Incomplete{};
        }
        response.body = std::move(std::get<std::vector<std::uint8_t>>(chunked));
        return response;
    }
    if (const std::string* cl = header("content-length")) {
        const auto length = parse_decimal(*cl, std::numeric_limits<std::uint64_t>::max());
        if (!length) return std::string("Content-Length illisible");
        if (rest.size() < *length) {
            if (end_of_stream) return std::string("réponse incomplète");
            return Incomplete{};
        }
        response.body.assign(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(*length));
        return response;
    }
    if (!end_of_stream) return Incomplete{};
    response.body.assign(rest.begin(), rest.end());
    return response;
}

}  // namespace zanur::net_client
