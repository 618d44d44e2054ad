// The password verifier derivation the engine runs on its blocking pool. How a verifier is
// stretched from its salt is the channel's (tested with published PBKDF2 vectors there); here,
// what the engine adds: a salt of its own from the system's random source on every derivation.
#include <gtest/gtest.h>

#include "host/core/shared_verifier.hpp"
#include "vexo/channel/crypto.hpp"

namespace zanur::host::core {
namespace {

TEST(DeriveVerifier, EachDerivationDrawsAFreshSalt) {
    auto a = derive_verifier("abcd2345", 1000);
    auto b = derive_verifier("abcd2345", 1000);
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_EQ(a->iterations, 1000u);
    EXPECT_NE(a->salt, b->salt);
    EXPECT_FALSE(a->key.equals(b->key));
    const std::string password = "abcd2345";
    const auto bytes = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(password.data()),
                                                     password.size());
    EXPECT_TRUE(a->key.equals(*vexo::channel::pbkdf2_hmac_sha256(bytes, a->salt, 1000)));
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
}  // namespace zanur::host::core
