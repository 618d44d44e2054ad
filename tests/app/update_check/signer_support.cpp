#include "app/update_check/signer.hpp"

#include <stdexcept>

namespace zanur::update_test {

using rendezvous::test::read_file;
using rendezvous::test::run_shell;
using rendezvous::test::write_file;

Signer::Signer() {
    const std::string key = dir_ / "release.pem";
    const std::string pub = dir_ / "release.pub";
    if (!run_shell("openssl genpkey -algorithm ed25519 -out '" + key + "' 2>/dev/null") ||
        !run_shell("openssl pkey -in '" + key + "' -pubout -outform DER -out '" + pub + "' 2>/dev/null"))
        throw std::runtime_error("openssl could not make the test key");
    const std::string der = read_file(pub);
    if (der.size() != 44) throw std::runtime_error("unexpected public key form");
    static constexpr char digits[] = "0123456789abcdef";
    for (unsigned char c : der.substr(12)) {
        key_hex_ += digits[c >> 4];
        key_hex_ += digits[c & 0xF];
    }
}

std::string Signer::sign(std::string_view payload) const {
    const std::string in = dir_ / "payload.bin", out = dir_ / "payload.sig";
    write_file(in, std::string(payload));
    const std::string key = dir_ / "release.pem";
    if (!run_shell("openssl pkeyutl -sign -rawin -inkey '" + key + "' -in '" + in + "' -out '" + out + "' 2>/dev/null"))
        throw std::runtime_error("openssl pkeyutl failed");
    return read_file(out);
}

std::string Signer::envelope(std::string_view payload) const {
    return "{\"payload\":\"" + base64(payload) + "\",\"signature\":\"" + base64(sign(payload)) + "\"}";
}

std::string base64(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out += alphabet[(v >> s) & 63];
    }
    if (const std::size_t left = bytes.size() - i; left > 0) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (left == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += left == 2 ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string manifest_json(std::string_view host, std::string_view version, std::string_view sha256,
                          unsigned long long size) {
    const std::string sha = sha256.empty() ? std::string(64, 'a') : std::string(sha256);
    const std::string h(host);
    return "{\"schema\":1,\"published\":\"2026-12-01\",\"products\":{\"support\":{\"version\":\"" + std::string(version) +
           "\",\"build\":7,\"page\":\"https://" + h + "/release\",\"windows\":{\"url\":\"https://" + h +
           "/files/ZanurSupport.exe\",\"sha256\":\"" + sha + "\",\"size\":" + std::to_string(size) +
           "},\"platforms\":{\"linux\":{\"version\":\"" + std::string(version) + "\",\"build\":7,\"url\":\"https://" + h +
           "/files/zanur-support\",\"sha256\":\"" + sha + "\",\"size\":" + std::to_string(size) + "}}}}}";
}

}  // namespace zanur::update_test
