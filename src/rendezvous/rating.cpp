#include "rendezvous/rating.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/log.hpp"
#include "common/text.hpp"
#include "net-client/http_post.hpp"

namespace zanur::rendezvous {

namespace asio = boost::asio;

std::string rating_error_text(const RatingError& e) {
    if (!e.status) return e.text;
    return e.text + " (HTTP " + std::to_string(*e.status) + ")";
}

std::optional<std::string> clean_comment(std::string_view comment) {
    std::string_view trimmed = text::trim_whitespace_and_bom(comment);
    if (trimmed.empty()) return std::nullopt;
    // The first 1,000 characters (scalar values, not bytes).
    return std::string(text::trim_whitespace_and_bom(text::first_scalars(trimmed, 1000)));
}

std::string rating_body_text(std::string_view ticket, std::uint8_t rating, std::string_view comment) {
    std::string out = "{\"ticket\":";
    text::append_json_string(out, ticket);
    out += ",\"rating\":" + std::to_string(rating) + ",\"comment\":";
    if (const auto cleaned = clean_comment(comment))
        text::append_json_string(out, *cleaned);
    else
        out += "null";
    out += '}';
    return out;
}

asio::awaitable<Result<void, RatingError>> submit_rating(const ApiClient& client, const std::string& ticket,
                                                         std::uint8_t rating, const std::string& comment) {
    if (rating < 1 || rating > 5)
        co_return err(RatingError{std::string(log::in_language("note hors de 1 à 5", "rating outside 1 to 5")), std::nullopt});
    const std::string url = client.api_base + "/ratings";
    const std::string body = rating_body_text(ticket, rating, comment);
    const net_client::HttpHeaders none;
    std::string last_error;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        auto answer = co_await net_client::http_post(url, body, none, client.tls, client.timeout);
        if (answer) {
            if (answer->status >= 200 && answer->status <= 299) co_return Result<void, RatingError>{};
            co_return err(RatingError{std::string(log::in_language("évaluation refusée", "rating refused")), answer->status});
        }
        last_error = answer.error();
        if (attempt == 1) {
            asio::steady_timer pause(co_await asio::this_coro::executor, rating_retry_pause);
            co_await pause.async_wait(asio::use_awaitable);
        }
    }
    co_return err(RatingError{last_error, std::nullopt});
}

}  // namespace zanur::rendezvous
