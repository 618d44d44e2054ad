// The host's small routines: name cleaning, probe answers, installation type, id lists.
#include <gtest/gtest.h>

#include "host/peer/host_utilities.hpp"

namespace zanur {
namespace {

TEST(CleanName, ControlsLimitAndTrim) {
    struct Case {
        std::string in, out;
    };
    const std::string hundred(100, 'a');
    const Case cases[] = {
        {hundred, std::string(64, 'a')},
        {"  Tech  ", "Tech"},
        {"\x01\x02\x1f\x7f", ""},
        {"Te\x07" "ch\xc2\x85", "Tech"},                      // U+0085 is a control
        {"\xe2\x80\x83" "Ana\xc2\xa0", "Ana"},                     // em space and no-break space
        {std::string(10, ' ') + std::string(60, 'b'), std::string(54, 'b')},  // spaces count towards 64
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},             // characters, not bytes
        {"a\xffz", "a\xef\xbf\xbdz"},
    };
    for (const auto& c : cases) EXPECT_EQ(peer::clean_name(c.in), c.out) << c.in;
    EXPECT_EQ(peer::clean_name(std::string(70, 'x') + "\xc3\xa9").size(), 64u);
}

TEST(ProbeAnswer, EightBytesGetTheHostClock) {
    const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::seconds(5);
    const std::vector<std::uint8_t> probe{1, 2, 3, 4, 5, 6, 7, 8};
    const auto a = peer::probe_answer(true, t0, probe, t0 + std::chrono::microseconds(0x0102030405));
    ASSERT_EQ(a.size(), 16u);
    EXPECT_EQ(std::vector<std::uint8_t>(a.begin(), a.begin() + 8), probe);
    EXPECT_EQ(std::vector<std::uint8_t>(a.begin() + 8, a.end()), (std::vector<std::uint8_t>{0, 0, 0, 1, 2, 3, 4, 5}));
    for (std::size_t n : {0u, 7u, 9u}) {
        std::vector<std::uint8_t> p(n, 9);
        EXPECT_EQ(peer::probe_answer(true, t0, p, t0), p);
    }
    EXPECT_EQ(peer::probe_answer(false, t0, probe, t0), probe);
}

TEST(InstallationType, LastWordOfTheLine) {
    auto check = [](std::string_view s) {
        return host_info::parse_installation_type(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
    };
    EXPECT_TRUE(check("x\r\n    InstallationType    REG_SZ    Server Core\r\n"));
    EXPECT_TRUE(check("InstallationType REG_SZ server"));
    EXPECT_TRUE(check("a\nInstallationType REG_SZ CORE  \n"));
    EXPECT_FALSE(check("InstallationType REG_SZ Client\n"));
    EXPECT_FALSE(check("installationtype REG_SZ Server\n"));  // the key's case is exact
    EXPECT_FALSE(check("ProductName Server\n"));
}

TEST(ParseIds, SkipsWhatIsNotAnUnsignedNumber) {
    EXPECT_EQ(engine::parse_ids({"12", "", "+7", "-3", "x1", "18446744073709551616", "0"}),
              (std::vector<std::uint64_t>{12, 7, 0}));
    EXPECT_EQ(engine::parse_ids({"18446744073709551615", "+", "-", "++1"}),
              (std::vector<std::uint64_t>{18446744073709551615ull}));
}

TEST(OwnerIds, FilterByOwnerAndId) {
    const std::vector<std::pair<std::uint64_t, std::int32_t>> pairs{{1, 10}, {2, 11}, {1, 12}, {1, 10}};
    EXPECT_EQ(vdisplay::collect_all_owner_ids(pairs, 1), (std::vector<std::int32_t>{10, 12, 10}));
    EXPECT_EQ(vdisplay::collect_owner_ids(pairs, 1, 10), (std::vector<std::int32_t>{10, 10}));
    EXPECT_TRUE(vdisplay::collect_owner_ids(pairs, 3, std::nullopt).empty());
}

TEST(NamesEqual, ComparesThePrefix) {
    EXPECT_TRUE(peer::names_equal({"a", "b"}, {"a", "c"}, 1));
    EXPECT_FALSE(peer::names_equal({"a", "b"}, {"a", "c"}, 2));
    EXPECT_FALSE(peer::names_equal({"a"}, {"a"}, 2));
}

}  // namespace
}  // namespace zanur
