#include "host/web/static_files.hpp"

#include <cstdlib>

#include <openssl/rand.h>

#include "common/text.hpp"
#include "host/web/http_request.hpp"
#include "vexo/messages/json.hpp"

namespace zanur::host::web {

namespace fs = std::filesystem;

namespace {

// Whether `path` lies inside `root`, component by component, and is not the root itself.
bool strictly_inside(const fs::path& root, const fs::path& path) {
    auto r = root.begin();
    auto p = path.begin();
    for (; r != root.end(); ++r, ++p)
        if (p == path.end() || *p != *r) return false;
    return p != path.end();
}

}  // namespace

std::optional<std::vector<std::string>> decode_path_segments(std::string_view path) {
    std::vector<std::string> out;
    while (!path.empty()) {
        const auto slash = path.find('/');
        const auto piece = path.substr(0, slash);
        path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
        if (piece.empty()) continue;
        std::string decoded;
        for (std::size_t i = 0; i < piece.size(); ++i) {
            if (piece[i] != '%') {
                decoded += piece[i];
                continue;
            }
            if (i + 2 >= piece.size()) return std::nullopt;
            const int hi = text::hex_digit_value(piece[i + 1]), lo = text::hex_digit_value(piece[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            decoded += static_cast<char>(hi * 16 + lo);
            i += 2;
        }
        if (!text::is_utf8(decoded)) return std::nullopt;
        out.push_back(std::move(decoded));
    }
    return out;
}

std::optional<fs::path> resolve_candidate(const fs::path& root, const fs::path& candidate) {
    std::error_code ec;
    fs::path file = candidate;
    const auto status = fs::status(file, ec);
    if (ec) return std::nullopt;
    if (fs::is_directory(status)) file /= "index.html";
    const auto canonical = fs::canonical(file, ec);
    if (ec) return std::nullopt;
    if (!strictly_inside(root, canonical) || !fs::is_regular_file(canonical, ec)) return std::nullopt;
    return canonical;
}

std::optional<fs::path> resolve_static_file(const fs::path& root, const std::vector<std::string>& segments) {
    for (const auto& s : segments)
        if (s == ".." || s.front() == '.' || s.find_first_of(std::string_view("/:\\\0", 4)) != std::string::npos)
            return std::nullopt;
    std::error_code ec;
    const auto canonical_root = fs::canonical(root, ec);
    if (ec) return std::nullopt;
    fs::path candidate = canonical_root;
    for (const auto& s : segments) candidate /= fs::path(s);
    if (auto file = resolve_candidate(canonical_root, candidate)) return file;
    if (!segments.empty() && segments.back().find('.') == std::string::npos)
        return resolve_candidate(canonical_root, canonical_root / "index.html");
    return std::nullopt;
}

std::string_view content_type_for(const fs::path& path) {
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return "application/octet-stream";
    const std::string ext = ascii_lower(std::string_view(name).substr(dot + 1));
    if (!text::is_utf8(ext)) return "application/octet-stream";
    struct Entry {
        std::string_view ext, type;
    };
    static constexpr Entry table[] = {
        {"html", "text/html; charset=utf-8"},        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},   {"css", "text/css; charset=utf-8"},
        {"json", "application/json; charset=utf-8"}, {"wasm", "application/wasm"},
        {"png", "image/png"},                         {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},                       {"svg", "image/svg+xml"},
        {"ico", "image/x-icon"},                      {"woff", "font/woff"},
        {"woff2", "font/woff2"},                      {"ttf", "font/ttf"},
        {"otf", "font/otf"},                          {"txt", "text/plain; charset=utf-8"},
    };
    for (const auto& e : table)
        if (e.ext == ext) return e.type;
    return "application/octet-stream";
}

std::optional<std::string> make_nonce() {
    std::uint8_t bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return std::nullopt;
    return vexo::messages::base64_encode(bytes);
}

std::optional<std::string> inject_nonce(std::string_view html, std::string_view nonce) {
    constexpr std::string_view open = "<script";
    for (std::size_t at = html.find(open); at != std::string_view::npos; at = html.find(open, at + open.size())) {
        const auto attrs_begin = at + open.size();
        const auto close = html.find('>', attrs_begin);
        const auto attrs = html.substr(attrs_begin, close == std::string_view::npos ? std::string_view::npos
                                                                                     : close - attrs_begin);
        if (attrs.find("nonce=") != std::string_view::npos) continue;
        if (attrs.find(R"(src="flutter_bootstrap.js")") == std::string_view::npos) continue;
        std::string out(html.substr(0, attrs_begin));
        out += " nonce=\"";
        out += nonce;
        out += '"';
        out += html.substr(attrs_begin);
        return out;
    }
    return std::nullopt;
}

std::optional<fs::path> resolve_web_root(const std::optional<std::string>& env_root,
                                         const std::optional<fs::path>& executable) {
    std::vector<fs::path> candidates;
    if (env_root && !env_root->empty()) candidates.emplace_back(*env_root);
    if (executable) {
        const auto folder = executable->parent_path();
        candidates.push_back(folder / ".." / "Resources" / "web");
        candidates.push_back(folder / "data" / "web");
    }
    for (const auto& c : candidates) {
        std::error_code ec;
        if (!fs::is_regular_file(c / "index.html", ec)) continue;
        auto canonical = fs::canonical(c, ec);
        if (ec) return std::nullopt;
        return canonical;
    }
    return std::nullopt;
}

std::optional<fs::path> resolve_web_root() {
    std::optional<std::string> env_root;
    if (const char* v = std::getenv("ZANUR_WEB_ROOT")) env_root = v;
    std::optional<fs::path> executable;
    std::error_code ec;
    if (auto exe = fs::read_symlink("/proc/self/exe", ec); !ec) executable = exe;
    return resolve_web_root(env_root, executable);
}

}  // namespace zanur::host::web
