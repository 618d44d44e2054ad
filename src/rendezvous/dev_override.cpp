#include "rendezvous/dev_override.hpp"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include "common/base64.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "common/text.hpp"

namespace zanur::rendezvous {

namespace {

std::string refusal_prefix() {
    return std::string(log::in_language("[zanur] SURCHARGE DU RENDEZ-VOUS IGNORÉE (production conservée) : ",
                                        "[zanur] RENDEZVOUS OVERRIDE IGNORED (production kept): "));
}

// What the override's own texts say, in the language of the diagnostic lines.
std::string said_here(std::string_view french, std::string_view english) {
    return std::string(log::in_language(french, english));
}

}  // namespace

EnvReader process_env() {
    return [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        if (!value) return std::nullopt;
        return std::string(value);
    };
}

LineSink stderr_lines() {
    return [](std::string_view line) { std::cerr << line << '\n' << std::flush; };
}

Result<RendezvousOverride, std::string> read_override(const EnvReader& env) {
    // Set means present, valid UTF-8 and not blank; the value is used trimmed.
    auto read = [&](std::string_view name) -> std::optional<std::string> {
        auto value = env(name);
        if (!value || !text::is_utf8(*value)) return std::nullopt;
        const std::string_view trimmed = text::trim_whitespace_and_bom(*value);
        if (trimmed.empty()) return std::nullopt;
        return std::string(trimmed);
    };
    RendezvousOverride o;
    o.presence_url = read("ZANUR_RDV_PRESENCE_URL");
    o.api_url = read("ZANUR_RDV_API_URL");
    const auto udp = read("ZANUR_RDV_UDP_PATHS");
    o.observer = read("ZANUR_RDV_OBSERVER");
    o.ca_cert = read("ZANUR_RDV_CA_CERT");
    if (o.presence_url && !o.presence_url->starts_with("wss://"))
        return err(said_here("ZANUR_RDV_PRESENCE_URL doit commencer par wss:// (TLS obligatoire)",
                             "ZANUR_RDV_PRESENCE_URL must start with wss:// (TLS required)"));
    if (o.api_url && !o.api_url->starts_with("https://"))
        return err(said_here("ZANUR_RDV_API_URL doit commencer par https:// (TLS obligatoire)",
                             "ZANUR_RDV_API_URL must start with https:// (TLS required)"));
    if (udp) {
        if (*udp == "1" || *udp == "true") {
            o.udp_paths = true;
        } else if (*udp == "0" || *udp == "false") {
            o.udp_paths = false;
        } else {
            return err(said_here("ZANUR_RDV_UDP_PATHS : valeur « ", "ZANUR_RDV_UDP_PATHS: unknown value \"") + *udp +
                       said_here(" » inconnue (0 ou 1)", "\" (0 or 1)"));
        }
    }
    return o;
}

Result<LoadedRoots, std::string> load_ca_pem(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    if (file) content << file.rdbuf();
    if (!file || file.bad()) {
        const std::string reason = std::error_code(errno, std::generic_category()).message();
        return err(said_here("ZANUR_RDV_CA_CERT : lecture de ", "ZANUR_RDV_CA_CERT: reading ") + path + said_here(" : ", ": ") +
                   reason);
    }
    const std::string text = content.str();
    if (!text::is_utf8(text))
        return err(said_here("ZANUR_RDV_CA_CERT : lecture de ", "ZANUR_RDV_CA_CERT: reading ") + path + said_here(" : ", ": ") +
                   "stream did not contain valid UTF-8");
    auto loaded = roots_from_pem(text);
    if (!loaded) return err(said_here("ZANUR_RDV_CA_CERT : ", "ZANUR_RDV_CA_CERT: ") + loaded.error());
    return std::move(*loaded);
}

Result<LoadedRoots, std::string> roots_from_pem(std::string_view pem) {
    constexpr std::string_view begin = "-----BEGIN CERTIFICATE-----";
    constexpr std::string_view end = "-----END CERTIFICATE-----";
    std::vector<std::vector<std::uint8_t>> roots;
    for (std::size_t at = pem.find(begin); at != std::string::npos; at = pem.find(begin, at)) {
        const std::size_t body = at + begin.size();
        const std::size_t stop = pem.find(end, body);
        if (stop == std::string::npos) return err(said_here("PEM tronqué", "PEM cut short"));
        std::string base64;
        for (char c : pem.substr(body, stop - body))
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') base64 += c;
        auto der = text::base64_standard_decode(base64);
        if (!der) return err(said_here("base64 invalide : ", "invalid base64: ") + der.error());
        roots.push_back(std::move(*der));
        at = stop + end.size();
    }
    if (roots.empty()) return err(said_here("aucun certificat PEM trouvé", "no PEM certificate found"));
    auto tls = net_client::tls_client_config_with(roots);
    if (!tls) {
        const auto& e = tls.error();
        if (e.kind == net_client::TlsConfigError::Kind::Certificate)
            return err(said_here("certificat refusé : ", "certificate refused: ") + e.text);
        return err(said_here("TLS : ", "TLS: ") + e.text);
    }
    return LoadedRoots{std::move(*tls), roots.size()};
}

void apply_override(RendezvousConfig& config, const EnvReader& env, const LineSink& sink) {
    auto read = read_override(env);
    if (!read) return sink(refusal_prefix() + read.error());
    const RendezvousOverride& o = *read;
    if (!o.any()) return;

    RendezvousConfig copy = config;
    std::vector<std::string> banner;
    if (o.ca_cert) {
        auto loaded = load_ca_pem(*o.ca_cert);
        if (!loaded) return sink(refusal_prefix() + loaded.error());
        banner.push_back("ZANUR_RDV_CA_CERT=" + *o.ca_cert + said_here(" : ", ": ") + std::to_string(loaded->count) +
                         said_here(" autorité(s) ajoutée(s)", loaded->count == 1 ? " authority added"
                                                                                  : " authorities added"));
        copy.presence_tls = copy.relay_tls = copy.api_tls = loaded->tls;
    }
    if (o.presence_url) {
        copy.presence_url = *o.presence_url;
        banner.push_back("ZANUR_RDV_PRESENCE_URL=" + *o.presence_url);
    }
    if (o.api_url) {
        copy.api_base = *o.api_url;
        banner.push_back("ZANUR_RDV_API_URL=" + *o.api_url);
    }
    // The enroller follows the API's address and roots.
    if (o.api_url || o.ca_cert) copy.enroller = api_enroller(copy.api_base, copy.api_tls);
    if (o.observer) {
        copy.observer = *o.observer;
        banner.push_back("ZANUR_RDV_OBSERVER=" + *o.observer);
    }
    if (o.udp_paths) {
        copy.udp_paths = *o.udp_paths;
        banner.push_back(std::string("ZANUR_RDV_UDP_PATHS=") + (*o.udp_paths ? "1" : "0"));
    }
    sink(std::string(log::in_language("[zanur] ATTENTION : configuration du rendez-vous surchargée (dev/test) :",
                                      "[zanur] WARNING: rendezvous configuration overridden (dev/test):")));
    for (const auto& line : banner) sink("[zanur]   " + line);
    config = std::move(copy);
}

}  // namespace zanur::rendezvous
