#include "app/identity_seed.hpp"

#include "common/text.hpp"

namespace zanur::app {

std::optional<vexo::channel::SecretKey> parse_identity_seed(std::string_view text) {
    if (text.size() != 64) return std::nullopt;
    vexo::channel::SecretKey seed;
    for (std::size_t i = 0; i < 32; ++i) {
        const int hi = text::hex_digit_value(text[2 * i]), lo = text::hex_digit_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        seed[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return seed;
}

std::string identity_seed_text(const vexo::channel::SecretKey& seed) {
    return text::hex_lower({seed.data(), seed.size()});
}

std::shared_ptr<const vexo::channel::HostIdentity> load_or_create_identity(settings::SettingsStore& store,
                                                                  RandomSource& random) {
    if (auto stored = store.get(identity_seed_key)) {
        auto seed = parse_identity_seed(*stored);
        vexo::channel::wipe(*stored);
        if (seed) return std::make_shared<const vexo::channel::HostIdentity>(vexo::channel::host_identity_from_seed(*seed));
    }
    auto fresh = vexo::channel::generate_host_identity(random);
    if (!fresh) return nullptr;
    auto text = identity_seed_text(fresh->signing_key.seed());
    (void)store.set(identity_seed_key, text);  // unsaved: this identity lasts for this run only
    vexo::channel::wipe(text);
    return std::make_shared<const vexo::channel::HostIdentity>(std::move(fresh).value());
}

}  // namespace zanur::app
