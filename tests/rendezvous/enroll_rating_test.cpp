// The pure parts of enrolment and rating: service error texts, retry hints, proofs, bodies.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "presence/ed25519.hpp"
#include "rendezvous/enroll.hpp"
#include "rendezvous/rating.hpp"

namespace zanur::rendezvous {
namespace {

TEST(ServiceError, TextByStatusAndBody) {
    struct Row { std::uint16_t status; const char* body; const char* text; };
    const Row rows[] = {
        {409, R"({"detail":"ignored"})", "cet appareil est déjà enrôlé"},
        {422, R"({"detail":"ignored"})", "preuve d'enrôlement refusée par le serveur"},
        {429, "null", "trop de demandes depuis ce réseau, nouvel essai automatique"},
        {500, R"({"detail":"panne du service","title":"t","code":"c"})", "panne du service"},
        {500, R"({"title":"titre seul","code":"c"})", "titre seul"},
        {500, R"({"code":"code seul"})", "code seul"},
        {500, R"({"detail":"","title":"t"})", "HTTP 500"},
        {500, R"({"detail":5,"title":"t"})", "t"},
        {503, "null", "HTTP 503"},
        {404, R"(["detail"])", "HTTP 404"},
    };
    for (const auto& r : rows) {
        const auto e = service_error(r.status, {}, boost::json::parse(r.body));
        EXPECT_EQ(e.text, r.text) << r.status << " " << r.body;
        EXPECT_EQ(e.status, r.status);
        EXPECT_FALSE(e.retry_after);
    }
}

TEST(ServiceError, RetryAfterHeader) {
    struct Row { const char* value; std::optional<std::uint64_t> seconds; };
    const Row rows[] = {{"30", 30}, {"+30", 30}, {"  30 ", 30}, {"-5", std::nullopt},
                        {"Wed, 21 Oct 2026 07:28:00 GMT", std::nullopt}, {"123456789012345678901", std::nullopt},
                        {"", std::nullopt}, {"+", std::nullopt}};
    for (const auto& r : rows) {
        const net_client::HttpHeaders headers = {{"x-other", "1"}, {"retry-after", r.value}, {"retry-after", "7"}};
        EXPECT_EQ(service_error(429, headers, nullptr).retry_after, r.seconds) << r.value;
    }
}

TEST(EnrolProof, SignsTagZeroAndNonce) {
    presence::Bytes32 seed{};
    seed[0] = 7;
    std::array<std::uint8_t, 32> nonce{};
    nonce[31] = 9;
    const auto sig = sign_proof(seed, nonce);
    std::vector<std::uint8_t> message(enrol_proof_tag.begin(), enrol_proof_tag.end());
    message.push_back(0);
    message.insert(message.end(), nonce.begin(), nonce.end());
    ASSERT_EQ(message.size(), 53u);
    EXPECT_TRUE(presence::ed25519::verify(*presence::ed25519::public_key(seed), message, sig));
}

TEST(RatingBody, ExactTexts) {
    EXPECT_EQ(rating_body_text("t", 4, ""), R"({"ticket":"t","rating":4,"comment":null})");
    EXPECT_EQ(rating_body_text("t", 4, " \n\t "), R"({"ticket":"t","rating":4,"comment":null})");
    EXPECT_EQ(rating_body_text(" a\"b\\ ", 5, "  très bien / merci\n"),
              "{\"ticket\":\" a\\\"b\\\\ \",\"rating\":5,\"comment\":\"très bien / merci\"}");
    EXPECT_EQ(rating_body_text("x", 1, "l1\nl2\x01"), "{\"ticket\":\"x\",\"rating\":1,\"comment\":\"l1\\nl2\\u0001\"}");
}

TEST(RatingBody, CommentCutAtThousandCharacters) {
    EXPECT_EQ(clean_comment(std::string(1500, 'a')), std::string(1000, 'a'));
    std::string two_byte;
    for (int i = 0; i < 1000; ++i) two_byte += "é";
    EXPECT_EQ(clean_comment(two_byte), two_byte);  // 2,000 bytes, 1,000 characters
    EXPECT_EQ(clean_comment(std::string(999, 'a') + "   tail"), std::string(999, 'a'));
    EXPECT_EQ(rating_error_text({"évaluation refusée", 404}), "évaluation refusée (HTTP 404)");
    EXPECT_EQ(rating_error_text({"le service ne répond pas", std::nullopt}), "le service ne répond pas");
}

}  // namespace
}  // namespace zanur::rendezvous
