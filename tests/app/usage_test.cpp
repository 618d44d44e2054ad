#include "app/usage.hpp"

#include <gtest/gtest.h>

namespace zanur::app {
namespace {

TEST(UsageText, HasTheFixedLengths) {
    EXPECT_EQ(usage_text(ConsoleLanguage::French).size(), 653u);
    EXPECT_EQ(usage_text(ConsoleLanguage::English).size(), 636u);
    EXPECT_NE(usage_text(ConsoleLanguage::English).back(), '\n');
}

}  // namespace
}  // namespace zanur::app
