// The password verifier derivation the engine runs on its blocking pool, checked against
// PBKDF2-HMAC-SHA256 computed independently by OpenSSL.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "host/engine/engine.hpp"

namespace zanur::host::engine {
namespace {

TEST(DeriveVerifier, MatchesPbkdf2WithItsOwnSaltAndCount) {
    auto v = derive_verifier("abcd2345", 1000);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->iterations, 1000u);
    std::array<std::uint8_t, 32> expected{};
    ASSERT_EQ(PKCS5_PBKDF2_HMAC("abcd2345", 8, v->salt.data(), static_cast<int>(v->salt.size()), 1000, EVP_sha256(),
                                static_cast<int>(expected.size()), expected.data()),
              1);
    EXPECT_TRUE(v->key.equals(expected));
}

TEST(DeriveVerifier, DefaultCountAndRefusedZero) {
    auto d = derive_verifier("abcd2345", std::nullopt);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->iterations, 120'000u);
    auto z = derive_verifier("abcd2345", 0);
    ASSERT_FALSE(z);
    EXPECT_EQ(vexo::format(z.error()), "protocole : itérations PBKDF2 nulles");
}

}  // namespace
}  // namespace zanur::host::engine
