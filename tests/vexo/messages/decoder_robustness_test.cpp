// Every decoder of controller messages on truncated, mutated and random bytes: none may
// crash, read out of bounds or break what it promises about the values it accepts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "vexo/fuzz/message_decoders.hpp"

namespace zanur::vexo {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::vector<Bytes> seeds() {
    std::vector<Bytes> out;
    for (const auto& entry : std::filesystem::directory_iterator(ZANUR_SOURCE_DIR "/tests/vexo/fuzz/corpus")) {
        std::ifstream in(entry.path(), std::ios::binary);
        out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return out;
}

Bytes mutate(const Bytes& seed, std::mt19937& rng) {
    static const std::string tokens[] = {"{", "}", "[", "]", "\"", ":", ",", "null", "true", "-0", "1e400",
                                         "18446744073709551616", "\\u0000", "\\ud800", "..", "/", "\xFF", "\xC3",
                                         "\"t\":\"msg\"", "\"id\":4294967295", "\"path\":\"/..\""};
    Bytes b = seed;
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
        const std::size_t at = b.empty() ? 0 : rng() % (b.size() + 1);
        switch (rng() % 5) {
            case 0:
                if (at < b.size()) b[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
                break;
            case 1:
                if (at < b.size()) b.erase(b.begin() + static_cast<std::ptrdiff_t>(at));
                break;
            case 2: b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(rng())); break;
            case 3: {
                const std::string& t = tokens[rng() % std::size(tokens)];
                b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), t.begin(), t.end());
                break;
            }
            default:
                if (at < b.size()) b.resize(at);
        }
    }
    return b;
}

TEST(DecoderRobustness, SeedsAndEveryTruncation) {
    const auto all = seeds();
    ASSERT_GE(all.size(), 20u);
    for (const Bytes& seed : all)
        for (std::size_t n = 0; n <= seed.size(); ++n) fuzzing::exercise(std::span(seed).first(n));
}

TEST(DecoderRobustness, MutatedSeeds) {
    std::mt19937 rng(20261213);
    for (const Bytes& seed : seeds())
        for (int i = 0; i < 400; ++i) fuzzing::exercise(mutate(seed, rng));
}

TEST(DecoderRobustness, RandomBytes) {
    std::mt19937 rng(7);
    for (int i = 0; i < 3000; ++i) {
        Bytes b(rng() % 300);
        for (auto& x : b) x = static_cast<std::uint8_t>(rng());
        fuzzing::exercise(b);
    }
}

TEST(DecoderRobustness, DeepAndLargeInputs) {
    // Deep nesting inside a member that is handed over raw, and payloads at the size limits.
    std::string deep = "{\"exec\":";
    for (int i = 0; i < 100'000; ++i) deep += "[";
    fuzzing::exercise(std::span(reinterpret_cast<const std::uint8_t*>(deep.data()), deep.size()));
    std::string wide = "{\"codecs\":[";
    for (int i = 0; i < 100'000; ++i) wide += "\"h264-420\",";
    wide += "1]}";
    fuzzing::exercise(std::span(reinterpret_cast<const std::uint8_t*>(wide.data()), wide.size()));
    const std::string long_path = "/" + std::string(1'000'000, 'a');
    fuzzing::exercise(std::span(reinterpret_cast<const std::uint8_t*>(long_path.data()), long_path.size()));
}

}  // namespace
}  // namespace zanur::vexo
