// What an update check offers: the asset of a release and the offer handed to the window and
// the installer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zanur::update_check {

// The file that updates the program on one platform.
struct Asset {
    std::string url;
    std::string sha256;  // 64 hexadecimal digits, either case
    std::uint64_t size = 0;
    bool operator==(const Asset&) const = default;
};

// A newer release found by a check.
struct UpdateOffer {
    std::string version;         // as the manifest writes it
    std::string page;            // the release's web page
    std::optional<Asset> asset;  // none: the update can only be fetched from the page
    bool operator==(const UpdateOffer&) const = default;
};

// The program's own version and the user agent of its update requests.
inline constexpr std::string_view own_version = "1.0.41";
inline constexpr std::string_view user_agent = "ZanurSupport/1.0.41";

}  // namespace zanur::update_check
