#include "ratectl/quality_mode.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace zanur::ratectl;

TEST(QualityMode, WireWordsMatchExactly) {
    const struct {
        std::string word;
        QualityMode mode;
    } cases[] = {
        {"auto", QualityMode::Auto},         {"speed", QualityMode::Speed},
        {"balanced", QualityMode::Balanced}, {"quality", QualityMode::Quality},
        {"dataSaver", QualityMode::DataSaver}, {"custom", QualityMode::Custom},
        {"datasaver", QualityMode::Absent},  {"Auto", QualityMode::Absent},
        {" speed", QualityMode::Absent},     {"speed ", QualityMode::Absent},
        {"", QualityMode::Absent},           {std::string("auto\0", 5), QualityMode::Absent},
    };
    for (const auto& c : cases) EXPECT_EQ(zanur::vexo::messages::parse_quality_mode(c.word), c.mode) << '"' << c.word << '"';
}

TEST(QualityMode, LadderLookupClampsAndCaps) {
    const struct {
        LadderKind kind;
        std::uint64_t step;
        QualityMode mode;
        std::uint32_t rate;
        std::uint64_t used;
    } cases[] = {
        {LadderKind::Standard, 50, QualityMode::Auto, 300'000, 8},
        {LadderKind::Standard, UINT64_MAX, QualityMode::Auto, 300'000, 8},
        {LadderKind::Lan, 0, QualityMode::Speed, 4'000'000, 0},
        {LadderKind::Lan, 0, QualityMode::Quality, 16'000'000, 0},
        {LadderKind::Lan, 9, QualityMode::Auto, 300'000, 9},
        {LadderKind::Lan, 10, QualityMode::Auto, 300'000, 9},
        {LadderKind::QuicDirect, 0, QualityMode::Balanced, 6'000'000, 0},
        {LadderKind::QuicDirect, 0, QualityMode::Custom, 12'000'000, 0},
        {LadderKind::QuicDirect, 1, QualityMode::Auto, 8'000'000, 1},
        {LadderKind::Standard, 2, QualityMode::DataSaver, 1'200'000, 2},
        {LadderKind::Standard, 6, QualityMode::DataSaver, 800'000, 6},
        {LadderKind::Standard, 3, QualityMode::Absent, 2'500'000, 3},
    };
    for (const auto& c : cases) {
        const auto r = ladder_bitrate(c.kind, c.step, c.mode);
        EXPECT_EQ(r.bitrate, c.rate) << int(c.kind) << ' ' << c.step;
        EXPECT_EQ(r.step, c.used) << int(c.kind) << ' ' << c.step;
    }
}

TEST(QualityMode, DefaultLadderIsTheStandardOne) {
    EXPECT_EQ(default_ladder_bitrate(0, QualityMode::Auto), 8'000'000u);
    EXPECT_EQ(default_ladder_bitrate(3, QualityMode::DataSaver), 1'200'000u);
    EXPECT_EQ(default_ladder_bitrate(12, QualityMode::Auto), 300'000u);
    EXPECT_EQ(default_ladder_bitrate(1, QualityMode::Speed), 4'000'000u);
}

TEST(QualityMode, KindFollowsThePathInPriorityOrder) {
    EXPECT_EQ(ladder_kind_for(true, true, true), LadderKind::Standard);
    EXPECT_EQ(ladder_kind_for(false, true, true), LadderKind::Lan);
    EXPECT_EQ(ladder_kind_for(false, false, true), LadderKind::QuicDirect);
    EXPECT_EQ(ladder_kind_for(false, false, false), LadderKind::Standard);
    EXPECT_EQ(ladder_kind_from_byte(2), LadderKind::QuicDirect);
    EXPECT_FALSE(ladder_kind_from_byte(3).has_value());
}

TEST(QualityMode, LaddersAreDescendingWithTheirLengths) {
    for (auto kind : {LadderKind::Standard, LadderKind::Lan, LadderKind::QuicDirect}) {
        const auto steps = ladder_steps(kind);
        EXPECT_EQ(steps.size(), kind == LadderKind::Standard ? 9u : 10u);
        for (std::size_t i = 1; i < steps.size(); ++i) EXPECT_GT(steps[i - 1], steps[i]);
        EXPECT_EQ(steps.back(), 300'000u);
    }
}
