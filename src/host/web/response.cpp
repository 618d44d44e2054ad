#include "host/web/response.hpp"

namespace zanur::host::web {

std::string_view reason_phrase(int status) {
    switch (status) {
        case 101: return "Switching Protocols";
        case 200: return "OK";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 431: return "Request Header Fields Too Large";
        default: return "Internal Server Error";
    }
}

std::string response_head(int status, const std::optional<std::string>& style_nonce, const Headers& headers) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " ";
    out += reason_phrase(status);
    out += "\r\n";
    auto line = [&out](std::string_view name, std::string_view value) {
        out += name;
        out += ": ";
        out += value;
        out += "\r\n";
    };
    line("x-content-type-options", "nosniff");
    line("x-frame-options", "DENY");
    line("referrer-policy", "no-referrer");
    line("cross-origin-opener-policy", "same-origin");
    line("cross-origin-resource-policy", "same-origin");
    std::string policy = "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self'";
    if (style_nonce) policy += " 'nonce-" + *style_nonce + "'";
    policy +=
        "; img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self' ws: wss:; worker-src 'self' blob:; "
        "object-src 'none'; base-uri 'self'; frame-ancestors 'none'";
    line("content-security-policy", policy);
    for (const auto& [name, value] : headers) line(name, value);
    out += "\r\n";
    return out;
}

std::string error_response(int status, const Headers& extra) {
    const std::string body = std::to_string(status) + "\n";
    Headers headers{{"content-type", "text/plain; charset=utf-8"},
                    {"content-length", std::to_string(body.size())},
                    {"connection", "close"}};
    headers.insert(headers.end(), extra.begin(), extra.end());
    return response_head(status, std::nullopt, headers) + body;
}

}  // namespace zanur::host::web
