// The update check: after a pause, fetch the signed manifest of this platform from the update
// host, verify it as a whole, and offer the product "support" when its version is newer than
// the program's own. Failures are one line on standard error and no offer.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/update_check/manifest.hpp"
#include "app/update_check/offer.hpp"
#include "app/update_check/source.hpp"
#include "common/oneshot.hpp"
#include "host/facts/os_kind.hpp"

namespace zanur::update_check {

// Where the failure lines go (one line each, without its line feed).
using LineSink = std::function<void(std::string_view)>;

// Writes the line and a line feed to standard error.
void stderr_line(std::string_view line);

struct CheckSettings {
    UpdateSource source;
    std::chrono::milliseconds delay{5'000};     // before the request
    std::chrono::milliseconds timeout{15'000};  // the whole request, body included
    // The build's own platform: its manifest and its asset, never another platform's program.
    std::string platform{host::facts::build_platform};
};

inline constexpr std::size_t max_manifest_bytes = 1'048'576;

// "https://<host>/updates/<platform>.json" for "windows", "macos" and "linux"; none otherwise.
std::optional<std::string> manifest_url(std::string_view platform, std::string_view host);

// What a release offers `platform`: for "windows" the product's version and its "windows" asset;
// for another platform its own build (version and asset) from "platforms", or, when the release
// has none, the product's version for its page alone.
UpdateOffer offer_for(const Product& product, std::string_view platform);

// One whole check on the calling thread (the pause included).
std::optional<UpdateOffer> check_for_update(const CheckSettings& settings, const LineSink& write_line);

// Starts a check on a detached thread; its result arrives on the returned channel (closed
// without a value only if the thread ended abnormally).
oneshot<std::optional<UpdateOffer>>::Receiver spawn_check(CheckSettings settings);

}  // namespace zanur::update_check
