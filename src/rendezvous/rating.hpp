// Rating submission: one JSON POST of a session's rating to the service's API, tried once more
// half a second after a failed exchange.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "rendezvous/api_client.hpp"

namespace zanur::rendezvous {

struct RatingError {
    std::string text;
    std::optional<std::uint16_t> status;  // only when the service answered outside 200-299
    bool operator==(const RatingError&) const = default;
};

// The text alone, or the text followed by " (HTTP <status>)".
std::string rating_error_text(const RatingError& e);

// The comment trimmed and cut to its first 1,000 characters; nothing when empty.
std::optional<std::string> clean_comment(std::string_view comment);

// {"ticket":…,"rating":…,"comment":… or null} without white space.
std::string rating_body_text(std::string_view ticket, std::uint8_t rating, std::string_view comment);

// The pause before the second attempt.
inline constexpr std::chrono::milliseconds rating_retry_pause{500};

boost::asio::awaitable<Result<void, RatingError>> submit_rating(const ApiClient& client, const std::string& ticket,
                                                                std::uint8_t rating, const std::string& comment);

}  // namespace zanur::rendezvous
