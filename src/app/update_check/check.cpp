#include "app/update_check/check.hpp"

#include <cstdio>
#include <thread>

#include "app/update_check/manifest.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "net-client/http_get.hpp"

namespace zanur::update_check {

namespace {


// The manifest's body, or the failure text.
Result<std::string, std::string> fetch_manifest(const std::string& url, const CheckSettings& settings) {
    net_client::GetLimits limits;
    limits.total = settings.timeout;
    auto tls = settings.source.tls ? settings.source.tls : net_client::tls_client_config();
    net_client::HttpGet get(tls, limits, std::string(user_agent));
    const auto status_text = [](std::uint16_t status) {
        return std::string(log::in_language("réponse HTTP ", "HTTP answer ")) + std::to_string(status);
    };
    auto head = get.open(url, {});
    if (!head) return err(head.error().status ? status_text(*head.error().status) : net_client::get_error_text(head.error()));
    if (head->status < 200 || head->status > 299) return err(status_text(head->status));
    std::string body;
    std::vector<std::uint8_t> piece(65'536);
    for (;;) {
        auto n = get.read_some(piece);
        if (!n) return err(n.error());
        if (*n == 0) break;
        if (body.size() + *n > max_manifest_bytes)
            return err(std::string(log::in_language("réponse trop longue", "answer too long")));
        body.append(reinterpret_cast<const char*>(piece.data()), *n);
    }
    if (!text::is_utf8(body))
        return err(std::string(log::in_language("réponse illisible (UTF-8 invalide)", "unreadable answer (invalid UTF-8)")));
    return body;
}

}  // namespace

void stderr_line(std::string_view line) {
    std::string l(line);
    l += '\n';
    std::fwrite(l.data(), 1, l.size(), stderr);
    std::fflush(stderr);
}

std::optional<std::string> manifest_url(std::string_view platform, std::string_view host) {
    if (platform != "windows" && platform != "macos" && platform != "linux") return std::nullopt;
    return "https://" + std::string(host) + "/updates/" + std::string(platform) + ".json";
}

UpdateOffer offer_for(const Product& product, std::string_view platform) {
    if (platform == "windows") return UpdateOffer{product.version, product.page, product.windows};
    const auto build = product.platforms.find(std::string(platform));
    if (build == product.platforms.end()) return UpdateOffer{product.version, product.page, std::nullopt};
    return UpdateOffer{build->second.version, product.page, build->second.asset};
}

std::optional<UpdateOffer> check_for_update(const CheckSettings& settings, const LineSink& write_line) {
    std::this_thread::sleep_for(settings.delay);
    auto fail = [&](std::string_view text) -> std::optional<UpdateOffer> {
        write_line(std::string(log::in_language("[zanur] mise à jour : vérification impossible : ",
                                                "[zanur] update: check failed: ")) +
                   std::string(text));
        return std::nullopt;
    };
    const auto url = manifest_url(settings.platform, settings.source.host);
    if (!url) return fail(log::in_language("plateforme sans manifeste", "no manifest for this platform"));
    auto body = fetch_manifest(*url, settings);
    if (!body) return fail(body.error());
    auto manifest = manifest_verify(*body, settings.source.key_hex, settings.source.host);
    if (!manifest) return fail(display_text(manifest.error()));
    const auto product = manifest->products.find("support");
    if (product == manifest->products.end()) return std::nullopt;
    auto offer = offer_for(product->second, settings.platform);
    if (!version_compare(offer.version, own_version)) return std::nullopt;
    return offer;
}

oneshot<std::optional<UpdateOffer>>::Receiver spawn_check(CheckSettings settings) {
    auto [sender, receiver] = oneshot<std::optional<UpdateOffer>>::channel();
    std::thread([settings = std::move(settings), sender = std::move(sender)]() mutable {
        auto offer = check_for_update(settings, stderr_line);
        (void)sender.send(std::move(offer));  // a window that has gone discards it
    }).detach();
    return std::move(receiver);
}

}  // namespace zanur::update_check
