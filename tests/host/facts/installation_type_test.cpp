// The installation-type test behind the announced operating-system kind.
#include <gtest/gtest.h>

#include <span>
#include <string_view>

#include "host/facts/installation_type.hpp"

namespace zanur::host::facts {
namespace {

TEST(InstallationType, LastWordOfTheLine) {
    auto check = [](std::string_view s) {
        return parse_installation_type(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
    };
    EXPECT_TRUE(check("x\r\n    InstallationType    REG_SZ    Server Core\r\n"));
    EXPECT_TRUE(check("InstallationType REG_SZ server"));
    EXPECT_TRUE(check("a\nInstallationType REG_SZ CORE  \n"));
    EXPECT_FALSE(check("InstallationType REG_SZ Client\n"));
    EXPECT_FALSE(check("installationtype REG_SZ Server\n"));  // the key's case is exact
    EXPECT_FALSE(check("ProductName Server\n"));
}

}  // namespace
}  // namespace zanur::host::facts
