#include "logic/password/password.hpp"

#include <gtest/gtest.h>

#include <array>
#include <set>

#include "logic/fakes.hpp"

namespace zanur::password {
namespace {

using testing::ScriptedRandom;
using testing::SeededRandom;

// Pearson's statistic of observed counts against a uniform expectation.
double chi_square(std::span<const std::uint64_t> counts) {
    std::uint64_t total = 0;
    for (auto c : counts) total += c;
    const double expected = double(total) / double(counts.size());
    double sum = 0;
    for (auto c : counts) sum += (double(c) - expected) * (double(c) - expected) / expected;
    return sum;
}

TEST(PasswordGenerate, DrawsAcceptableAlphabetPasswordsUniformly) {
    SeededRandom random(42);
    std::array<std::uint64_t, 55> counts{};
    std::set<std::string> seen;
    for (int i = 0; i < 20000; ++i) {
        auto r = generate(random);
        ASSERT_TRUE(r.ok());
        const std::string& p = r.value();
        ASSERT_EQ(p.size(), 8u);
        ASSERT_EQ(is_acceptable(p), Verdict::Acceptable) << p;
        for (char c : p) {
            auto pos = alphabet.find(c);
            ASSERT_NE(pos, std::string_view::npos) << p;
            ++counts[pos];
        }
        seen.insert(p);
    }
    // 54 degrees of freedom: 99.9% of uniform samples stay below 90.6.
    EXPECT_LT(chi_square(counts), 90.6);
    EXPECT_GT(seen.size(), 19990u);
}

TEST(PasswordGenerate, CodesHaveNineDigitsAndUniformDigits) {
    SeededRandom random(7);
    std::array<std::uint64_t, 9> first{};
    std::array<std::uint64_t, 10> rest{};
    for (int i = 0; i < 20000; ++i) {
        auto r = generate_code(random);
        ASSERT_TRUE(r.ok());
        const std::string& code = r.value();
        ASSERT_EQ(code.size(), 9u);
        ASSERT_TRUE(code[0] >= '1' && code[0] <= '9') << code;
        ++first[code[0] - '1'];
        for (std::size_t k = 1; k < 9; ++k) {
            ASSERT_TRUE(code[k] >= '0' && code[k] <= '9') << code;
            ++rest[code[k] - '0'];
        }
    }
    EXPECT_LT(chi_square(first), 26.1);  // 8 degrees of freedom, 99.9%
    EXPECT_LT(chi_square(rest), 27.9);   // 9 degrees of freedom, 99.9%
}

TEST(PasswordGenerate, GivesUpAfterAThousandRejectedCandidates) {
    ScriptedRandom random;  // always index 0: "aaaaaaaa", a repetition
    auto r = generate(random);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), PasswordError::NoAcceptableCandidate);
    EXPECT_EQ(random.calls, 8000);
    EXPECT_EQ(display_text(r.error()), "aucun mot de passe conforme n'a pu être tiré");
}

TEST(PasswordGenerate, RejectsWeakCandidatesAndKeepsDrawing) {
    ScriptedRandom random;
    // "abababab" (repetition), then "Kx7mQ2pZ".
    for (int i = 0; i < 4; ++i) {
        random.script.push_back(0);
        random.script.push_back(1);
    }
    for (char c : std::string("Kx7mQ2pZ")) random.script.push_back(static_cast<std::uint32_t>(alphabet.find(c)));
    auto r = generate(random);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), "Kx7mQ2pZ");
}

TEST(PasswordGenerate, FailingSourceStopsAtOnce) {
    for (int fail_after : {0, 3, 8, 12}) {
        ScriptedRandom random;  // index 0 only: weak candidates, so the draw goes on until it fails
        random.fail_after = fail_after;
        auto p = generate(random);
        ASSERT_FALSE(p.ok());
        EXPECT_EQ(p.error(), PasswordError::RandomUnavailable);
        EXPECT_EQ(display_text(p.error()), "source d'aléa indisponible");
    }
    ScriptedRandom random;
    random.fail_after = 4;
    auto c = generate_code(random);
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error(), PasswordError::RandomUnavailable);
}

TEST(PasswordGenerate, OutOfRangeAnswersGiveFixedCharacters) {
    ScriptedRandom random;
    random.script = {99, 99, 3, 4, 5, 6, 7, 8, 9};
    auto c = generate_code(random);
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c.value(), "003456789");
}

TEST(PasswordStrength, Rules) {
    struct Case {
        const char* text;
        Verdict want;
    };
    const Case cases[] = {
        {"Kx7mQ2pZ", Verdict::Acceptable},
        {"aaaaaaaa", Verdict::Repetition},
        {"abababab", Verdict::Repetition},
        {"AbAbAbAb", Verdict::Repetition},         // lower-cased first
        {"a-a.a/a", Verdict::Repetition},          // separators removed
        {"x y\u3000x y\u2028x y", Verdict::Repetition},  // Unicode white space removed
        {"ab", Verdict::Acceptable},               // too short to repeat
        {"345678", Verdict::Sequence},
        {"876543", Verdict::Sequence},
        {"8901234", Verdict::Sequence},            // wraps through the doubled digit row
        {"qsdfgh", Verdict::Sequence},             // AZERTY middle row
        {"ASDFGH", Verdict::Sequence},             // QWERTY, after lower-casing
        {"hgfdsa", Verdict::Sequence},
        {"zxcvb", Verdict::Acceptable},            // five characters: too short for a sequence
        {"Password", Verdict::CommonPassword},
        {"password123!!", Verdict::CommonPassword},  // trailing non-letters cut
        {"MotDePasse2024", Verdict::CommonPassword},
        {"password-x", Verdict::Acceptable},        // only trailing non-letters are cut
        {"12345", Verdict::Acceptable},
        {"!!!!!!", Verdict::Repetition},
        {"2024!!", Verdict::Acceptable},            // remainder empty: matches nothing
        {"\u0130\u0130\u0130", Verdict::Repetition},  // full lowercase mapping of dotted capital I
    };
    for (const auto& c : cases) EXPECT_EQ(is_acceptable(c.text), c.want) << c.text;
    // A period p is only tried when the text holds it at least three times.
    EXPECT_EQ(is_acceptable("xkcxkcxk"), Verdict::Acceptable);
    EXPECT_EQ(is_acceptable("xkcxkcxkc"), Verdict::Repetition);
}

TEST(PasswordFormat, GroupedAndCode) {
    EXPECT_EQ(format_grouped(""), "");
    EXPECT_EQ(format_grouped("abcdefgh"), "abcd\u00B7efgh");
    EXPECT_EQ(format_grouped("abcdefghi"), "abcd\u00B7efgh\u00B7i");
    EXPECT_EQ(format_grouped("\u00e9\u00e9\u00e9\u00e9\u00e9"), "\u00e9\u00e9\u00e9\u00e9\u00B7\u00e9");
    EXPECT_EQ(format_code("123456789"), "123 456 789");
    EXPECT_EQ(format_code("12345678"), "12345678");
    EXPECT_EQ(format_code("1234567890"), "1234567890");
    EXPECT_EQ(format_code("12345678a"), "12345678a");
}

}  // namespace
}  // namespace zanur::password
