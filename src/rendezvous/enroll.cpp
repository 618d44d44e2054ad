#include "rendezvous/enroll.hpp"

#include <limits>
#include <vector>

#include <boost/json/parse.hpp>
#include <openssl/crypto.h>

#include "common/text.hpp"
#include "net-client/url.hpp"
#include "presence/base64url.hpp"
#include "presence/ed25519.hpp"
#include "presence/identifiers.hpp"

namespace zanur::rendezvous {

namespace asio = boost::asio;

presence::Bytes64 sign_proof(const presence::Bytes32& seed, std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> message(enrol_proof_tag.begin(), enrol_proof_tag.end());
    message.push_back(0);
    message.insert(message.end(), data.begin(), data.end());
    return presence::ed25519::sign(seed, message).value_or(presence::Bytes64{});
}

EnrollError service_error(std::uint16_t status, const net_client::HttpHeaders& headers,
                          const boost::json::value& body) {
    std::optional<std::string> own;
    if (const auto* object = body.if_object()) {
        for (const char* key : {"detail", "title", "code"}) {
            if (const auto* member = object->if_contains(key); member && member->is_string()) {
                own = std::string(member->get_string());
                break;
            }
        }
    }
    EnrollError e;
    switch (status) {
        case 409: e.text = "cet appareil est déjà enrôlé"; break;
        case 422: e.text = "preuve d'enrôlement refusée par le serveur"; break;
        case 429: e.text = "trop de demandes depuis ce réseau, nouvel essai automatique"; break;
        default: e.text = own && !own->empty() ? *own : "HTTP " + std::to_string(status);
    }
    for (const auto& [name, value] : headers) {
        if (name != "retry-after") continue;
        e.retry_after = net_client::parse_decimal(text::trim_whitespace_and_bom(value),
                                                  std::numeric_limits<std::uint64_t>::max());
        break;
    }
    e.status = status;
    return e;
}

asio::awaitable<Result<boost::json::value, EnrollError>> post_json(const ApiClient& client, const std::string& path,
                                                                   const std::string& body,
                                                                   const net_client::HttpHeaders& extra) {
    const std::string url = client.api_base + path;
    auto answer = co_await net_client::http_post(url, body, extra, client.tls, client.timeout);
    if (!answer) co_return err(EnrollError{answer.error(), std::nullopt, std::nullopt});
    boost::system::error_code ec;
    const std::string_view text(reinterpret_cast<const char*>(answer->body.data()), answer->body.size());
    boost::json::value json = boost::json::parse(text, ec);
    if (ec) json = nullptr;
    if (answer->status >= 200 && answer->status <= 299) co_return json;
    co_return err(service_error(answer->status, answer->headers, json));
}

asio::awaitable<Result<DeviceIdentity, EnrollError>> enroll_anonymous(const ApiClient& client, RandomSource& random,
                                                                      const std::string& platform,
                                                                      const std::string& label,
                                                                      const std::string& agent_version) {
    const std::string nonce_path = "/devices/anonymous/nonce";
    const std::string empty_body;
    const net_client::HttpHeaders no_headers;
    auto nonce_answer = co_await post_json(client, nonce_path, empty_body, no_headers);
    if (!nonce_answer) co_return err(nonce_answer.error());
    std::optional<std::vector<std::uint8_t>> nonce;
    if (const auto* object = nonce_answer->if_object())
        if (const auto* member = object->if_contains("nonce"); member && member->is_string())
            nonce = presence::base64url_decode(std::string_view(member->get_string()));
    if (!nonce || nonce->size() != 32) co_return err(EnrollError{"nonce invalide", std::nullopt, 200});

    DeviceIdentity identity;
    std::array<std::uint8_t, 16> idempotency{};
    if (!random.fill(identity.seed) || !random.fill(idempotency))
        co_return err(EnrollError{"générateur aléatoire indisponible", std::nullopt, std::nullopt});
    const auto public_key = presence::ed25519::public_key(identity.seed);
    if (!public_key) co_return err(EnrollError{"clé de l'appareil indisponible", std::nullopt, std::nullopt});
    const presence::Bytes64 proof = sign_proof(identity.seed, *nonce);

    // Members in ascending byte order of their keys, without white space.
    std::string body = "{\"agent_version\":";
    text::append_json_string(body, agent_version);
    body += ",\"label\":";
    text::append_json_string(body, label);
    body += ",\"nonce\":";
    text::append_json_string(body, presence::base64url_encode(*nonce));
    body += ",\"platform\":";
    text::append_json_string(body, platform);
    body += ",\"proof\":";
    text::append_json_string(body, presence::base64url_encode(proof));
    body += ",\"public_key\":";
    text::append_json_string(body, presence::base64url_encode(*public_key));
    body += '}';

    const std::string key = text::hex_lower(idempotency);
    const std::string enrol_path = "/devices/anonymous";
    const net_client::HttpHeaders headers{{"Idempotency-Key", key}};
    auto answer = co_await post_json(client, enrol_path, body, headers);
    if (!answer) {
        OPENSSL_cleanse(identity.seed.data(), identity.seed.size());
        co_return err(answer.error());
    }
    std::optional<std::string> device_id, short_id;
    if (const auto* object = answer->if_object()) {
        if (const auto* id = object->if_contains("id"); id && id->is_string())
            device_id = presence::parse_device_id(std::string_view(id->get_string()));
        if (const auto* s = object->if_contains("short_id"); s && s->is_string())
            short_id = presence::parse_short_id(std::string_view(s->get_string()));
    }
    if (!device_id || !short_id) {
        OPENSSL_cleanse(identity.seed.data(), identity.seed.size());
        co_return err(EnrollError{"enrôlement incomplet", std::nullopt, 201});
    }
    identity.device_id = std::move(*device_id);
    identity.short_id = std::move(*short_id);
    co_return identity;
}

asio::awaitable<Result<DeviceIdentity, EnrollError>> ApiEnroller::enroll(const std::string& platform,
                                                                         const std::string& label,
                                                                         const std::string& agent_version) {
    OsRandom random;
    co_return co_await enroll_anonymous(client_, random, platform, label, agent_version);
}

}  // namespace zanur::rendezvous
