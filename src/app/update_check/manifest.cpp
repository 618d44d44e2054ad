#include "app/update_check/manifest.hpp"

#include <openssl/bn.h>
#include <openssl/sha.h>

#include <memory>

#include "app/update_check/json_tree.hpp"
#include "common/base64.hpp"
#include "common/log.hpp"
#include "common/overloaded.hpp"
#include "common/text.hpp"
#include "vexo/channel/curve.hpp"

namespace zanur::update_check {

namespace {

using Kind = JsonNode::Kind;
using manifest_error::AddressRefused;
using manifest_error::BadSignature;
using manifest_error::Unreadable;

// ---- the key: a point of Edwards25519 (RFC 8032, 5.1.3) ----

struct BnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn bn_word(BN_ULONG w) {
    Bn b(BN_new());
    if (b) BN_set_word(b.get(), w);
    return b;
}

// True when the 32 bytes decode to a point: y below p, and (y^2 - 1) / (d y^2 + 1) a square
// whose root is not zero when the sign bit asks for an odd x.
bool is_curve_point(const std::array<std::uint8_t, 32>& encoded) {
    std::array<std::uint8_t, 32> y_bytes = encoded;
    const bool x_odd = (y_bytes[31] & 0x80) != 0;
    y_bytes[31] &= 0x7F;
    std::unique_ptr<BN_CTX, BnFree> ctx(BN_CTX_new());
    Bn p(BN_new()), y(BN_lebin2bn(y_bytes.data(), 32, nullptr)), d(BN_new()), t(BN_new()), u(BN_new()), v(BN_new()),
        x2(BN_new()), e(BN_new()), one = bn_word(1);
    if (!ctx || !p || !y || !d || !t || !u || !v || !x2 || !e || !one) return false;
    // p = 2^255 - 19
    BN_set_bit(p.get(), 255);
    Bn nineteen = bn_word(19);
    BN_sub(p.get(), p.get(), nineteen.get());
    if (BN_cmp(y.get(), p.get()) >= 0) return false;
    // d = -121665 / 121666 mod p
    Bn a = bn_word(121665), b = bn_word(121666);
    if (!BN_mod_inverse(t.get(), b.get(), p.get(), ctx.get())) return false;
    BN_mod_mul(d.get(), a.get(), t.get(), p.get(), ctx.get());
    BN_mod_sub(d.get(), p.get(), d.get(), p.get(), ctx.get());
    // u = y^2 - 1, v = d y^2 + 1
    BN_mod_sqr(t.get(), y.get(), p.get(), ctx.get());
    BN_mod_sub(u.get(), t.get(), one.get(), p.get(), ctx.get());
    BN_mod_mul(v.get(), d.get(), t.get(), p.get(), ctx.get());
    BN_mod_add(v.get(), v.get(), one.get(), p.get(), ctx.get());
    if (!BN_mod_inverse(t.get(), v.get(), p.get(), ctx.get())) return false;
    BN_mod_mul(x2.get(), u.get(), t.get(), p.get(), ctx.get());
    if (BN_is_zero(x2.get())) return !x_odd;
    // Euler's criterion: x2^((p-1)/2) is 1 exactly for the non-zero squares.
    BN_sub(e.get(), p.get(), one.get());
    BN_rshift1(e.get(), e.get());
    BN_mod_exp(t.get(), x2.get(), e.get(), p.get(), ctx.get());
    return BN_is_one(t.get());
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// ---- the manifest's JSON forms ----

using ReadResult = Result<void, std::string>;

Result<const JsonNode*, std::string> object_of(const JsonNode& node, std::string_view what) {
    if (node.kind != Kind::Object) return err(std::string(what) + " : objet attendu");
    if (node.has_repeated_key()) return err(std::string(what) + " : clé répétée");
    return &node;
}

Result<std::string, std::string> required_string(const JsonNode& obj, std::string_view key) {
    const JsonNode* v = obj.find(key);
    if (!v) return err("champ manquant : " + std::string(key));
    if (v->kind != Kind::String) return err("texte attendu : " + std::string(key));
    return v->text;
}

Result<std::uint64_t, std::string> integer_at(const JsonNode& v, std::string_view key, std::uint64_t max) {
    if (v.kind != Kind::Unsigned || v.number > max) return err("entier hors limites : " + std::string(key));
    return v.number;
}

Result<std::uint64_t, std::string> required_integer(const JsonNode& obj, std::string_view key, std::uint64_t max) {
    const JsonNode* v = obj.find(key);
    if (!v) return err("champ manquant : " + std::string(key));
    return integer_at(*v, key, max);
}

Result<std::uint64_t, std::string> optional_integer(const JsonNode& obj, std::string_view key) {
    const JsonNode* v = obj.find(key);
    if (!v) return std::uint64_t{0};
    return integer_at(*v, key, UINT64_MAX);
}

Result<Asset, std::string> read_asset(const JsonNode& node, std::string_view what) {
    auto obj = object_of(node, what);
    if (!obj) return err(obj.error());
    Asset a;
    auto url = required_string(node, "url");
    if (!url) return err(url.error());
    auto sha = required_string(node, "sha256");
    if (!sha) return err(sha.error());
    auto size = required_integer(node, "size", UINT64_MAX);
    if (!size) return err(size.error());
    a.url = std::move(*url);
    a.sha256 = std::move(*sha);
    a.size = *size;
    return a;
}

Result<PlatformBuild, std::string> read_platform(const JsonNode& node) {
    auto asset = read_asset(node, "platforms");
    if (!asset) return err(asset.error());
    PlatformBuild pb;
    auto version = required_string(node, "version");
    if (!version) return err(version.error());
    auto build = optional_integer(node, "build");
    if (!build) return err(build.error());
    pb.version = std::move(*version);
    pb.build = *build;
    pb.asset = std::move(*asset);
    return pb;
}

Result<Product, std::string> read_product(const JsonNode& node) {
    auto obj = object_of(node, "produit");
    if (!obj) return err(obj.error());
    Product p;
    auto version = required_string(node, "version");
    if (!version) return err(version.error());
    auto build = optional_integer(node, "build");
    if (!build) return err(build.error());
    auto page = required_string(node, "page");
    if (!page) return err(page.error());
    p.version = std::move(*version);
    p.build = *build;
    p.page = std::move(*page);
    if (const JsonNode* w = node.find("windows"); w && w->kind != Kind::Null) {
        auto asset = read_asset(*w, "windows");
        if (!asset) return err(asset.error());
        p.windows = std::move(*asset);
    }
    if (const JsonNode* platforms = node.find("platforms")) {
        // A repeated platform key keeps its last value.
        if (platforms->kind != Kind::Object) return err(std::string("platforms : objet attendu"));
        for (std::size_t i = 0; i < platforms->keys.size(); ++i) {
            auto pb = read_platform(platforms->children[i]);
            if (!pb) return err(pb.error());
            p.platforms[platforms->keys[i]] = std::move(*pb);
        }
    }
    return p;
}

Result<Manifest, std::string> read_manifest(const JsonNode& node) {
    auto obj = object_of(node, "manifeste");
    if (!obj) return err(obj.error());
    Manifest m;
    auto schema = required_integer(node, "schema", UINT32_MAX);
    if (!schema) return err(schema.error());
    m.schema = static_cast<std::uint32_t>(*schema);
    if (const JsonNode* published = node.find("published")) {
        if (published->kind != Kind::String) return err(std::string("texte attendu : published"));
        m.published = published->text;
    }
    const JsonNode* products = node.find("products");
    if (!products) return err(std::string("champ manquant : products"));
    if (products->kind != Kind::Object) return err(std::string("products : objet attendu"));
    for (std::size_t i = 0; i < products->keys.size(); ++i) {
        auto p = read_product(products->children[i]);
        if (!p) return err(p.error());
        m.products[products->keys[i]] = std::move(*p);
    }
    return m;
}

Result<void, ManifestError> check_asset(const Asset& a, std::string_view host) {
    if (auto url = manifest_asset_url_check(a.url, host); !url) return url;
    if (!is_sha256_text(a.sha256)) return err(ManifestError{Unreadable{"sha256 invalide : " + a.sha256}});
    return {};
}

Result<void, ManifestError> check_content(const Manifest& m, std::string_view host) {
    if (m.schema != 1) return err(ManifestError{manifest_error::UnknownSchema{m.schema}});
    for (const auto& [key, product] : m.products) {
        if (auto page = manifest_asset_url_check(product.page, host); !page) return page;
        if (product.windows)
            if (auto a = check_asset(*product.windows, host); !a) return a;
        for (const auto& [platform, build] : product.platforms)
            if (auto a = check_asset(build.asset, host); !a) return a;
    }
    return {};
}

}  // namespace

std::string display_text(const ManifestError& e) {
    const auto said = [](std::string_view french, std::string_view english) { return std::string(log::in_language(french, english)); };
    return std::visit(Overloaded{
                          [&](const Unreadable& u) { return said("manifeste illisible : ", "unreadable manifest: ") + u.text; },
                          [&](const BadSignature&) { return said("signature du manifeste invalide", "invalid manifest signature"); },
                          [&](const manifest_error::UnknownSchema& s) {
                              return said("schéma de manifeste inconnu : ", "unknown manifest schema: ") + std::to_string(s.schema);
                          },
                          [&](const AddressRefused& a) { return said("adresse refusée : ", "address refused: ") + a.address; },
                      },
                      e);
}

std::optional<std::array<std::uint8_t, 32>> decode_update_key(std::string_view key_hex) {
    if (key_hex.size() != 64) return std::nullopt;
    std::array<std::uint8_t, 32> key{};
    for (std::size_t i = 0; i < 32; ++i) {
        const int hi = text::hex_digit_value(key_hex[2 * i]), lo = text::hex_digit_value(key_hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        key[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    if (!is_curve_point(key)) return std::nullopt;
    return key;
}

bool signature_valid(const std::array<std::uint8_t, 32>& key, std::span<const std::uint8_t> message,
                     std::span<const std::uint8_t> signature) {
    return vexo::channel::ed25519_verify(key, message, signature);
}

Result<Manifest, ManifestError> manifest_verify(std::string_view body, std::string_view key_hex,
                                                std::string_view host) {
    const auto key = decode_update_key(key_hex);
    if (!key) return err(ManifestError{BadSignature{}});

    auto envelope = parse_json_tree(body);
    if (!envelope) return err(ManifestError{Unreadable{envelope.error()}});
    if (auto obj = object_of(*envelope, "enveloppe"); !obj) return err(ManifestError{Unreadable{obj.error()}});
    auto payload_text = required_string(*envelope, "payload");
    if (!payload_text) return err(ManifestError{Unreadable{payload_text.error()}});
    auto signature_text = required_string(*envelope, "signature");
    if (!signature_text) return err(ManifestError{Unreadable{signature_text.error()}});

    auto payload = text::base64_standard_decode(*payload_text);
    if (!payload) return err(ManifestError{Unreadable{"base64 : " + payload.error()}});
    auto signature = text::base64_standard_decode(*signature_text);
    if (!signature || signature->size() != 64) return err(ManifestError{BadSignature{}});
    if (!signature_valid(*key, *payload, *signature)) return err(ManifestError{BadSignature{}});

    const std::string_view payload_chars(reinterpret_cast<const char*>(payload->data()), payload->size());
    auto tree = parse_json_tree(payload_chars);
    if (!tree) return err(ManifestError{Unreadable{tree.error()}});
    auto manifest = read_manifest(*tree);
    if (!manifest) return err(ManifestError{Unreadable{manifest.error()}});
    if (auto content = check_content(*manifest, host); !content) return err(content.error());
    return std::move(*manifest);
}

Result<void, ManifestError> manifest_asset_url_check(std::string_view address, std::string_view host) {
    constexpr std::string_view scheme = "https://";
    auto refused = [&] { return err(ManifestError{AddressRefused{std::string(address)}}); };
    if (address.size() < scheme.size() || address.substr(0, scheme.size()) != scheme) return refused();
    std::string_view rest = address.substr(scheme.size());
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.size() != host.size()) return refused();
    for (std::size_t i = 0; i < authority.size(); ++i)
        if (ascii_lower(authority[i]) != host[i]) return refused();
    return {};
}

std::optional<Version> parse_version(std::string_view text) {
    text = text.substr(0, text.find_first_of("-+"));
    std::uint64_t parts[3] = {0, 0, 0};
    std::size_t count = 0;
    for (;;) {
        const std::size_t dot = text.find('.');
        const std::string_view part = text.substr(0, dot);
        if (count == 3 || part.empty()) return std::nullopt;
        std::uint64_t value = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return std::nullopt;
            const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
            if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
            value = value * 10 + digit;
        }
        parts[count++] = value;
        if (dot == std::string_view::npos) break;
        text = text.substr(dot + 1);
    }
    return Version{parts[0], parts[1], parts[2]};
}

bool version_compare(std::string_view candidate, std::string_view current) {
    const auto a = parse_version(candidate), b = parse_version(current);
    if (!a || !b) return false;
    if (a->major != b->major) return a->major > b->major;
    if (a->minor != b->minor) return a->minor > b->minor;
    return a->patch > b->patch;
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
    std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
    SHA256(bytes.data(), bytes.size(), digest.data());
    return text::hex_lower(digest);
}

bool is_sha256_text(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (text::hex_digit_value(c) < 0) return false;
    return true;
}

}  // namespace zanur::update_check
