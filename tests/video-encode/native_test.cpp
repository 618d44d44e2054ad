#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "fixtures/temp_dir.hpp"
#include "video-encode/native/access_unit.hpp"
#include "video-encode/native/h264_encoder.hpp"
#include "video-encode/native/log.hpp"

namespace zanur::video_encode::native {
namespace {

using V = std::vector<std::uint8_t>;

V cat(std::initializer_list<V> parts) {
    V out;
    for (const V& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

const V sc4 = {0, 0, 0, 1}, sc3 = {0, 0, 1};
const V sps = {0x67, 0x64, 0x00, 0x1F}, pps = {0x68, 0xEE, 0x3C}, idr = {0x65, 0x88, 0x84}, slice = {0x41, 0x9A},
        aud = {0x09, 0xF0};

V length_prefixed(std::initializer_list<V> units) {
    V out;
    for (const V& u : units) {
        const std::uint32_t n = std::uint32_t(u.size());
        out.insert(out.end(), {std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)});
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

TEST(AccessUnit, LengthPrefixedIdrGetsParameterSetsFromTheSequenceHeader) {
    // avcC: version 1, profile, compat, level, length size; one SPS, one PPS.
    const V avcc = cat({{1, 0x64, 0, 0x1F, 0xFF, 0xE1, 0, 4}, sps, {1, 0, 3}, pps});
    const V media_sets = parameter_sets_from_sequence_header(avcc);
    EXPECT_EQ(media_sets, cat({sc4, sps, sc4, pps}));
    V stream_sets, unit;
    bool is_idr = false;
    ASSERT_TRUE(assemble_access_unit(length_prefixed({idr}), stream_sets, media_sets, unit, is_idr));
    EXPECT_TRUE(is_idr);
    EXPECT_EQ(unit, cat({sc4, sps, sc4, pps, sc4, idr}));
}

TEST(AccessUnit, InsertionRules) {
    const V cached = cat({sc4, sps, sc4, pps});
    struct Case {
        V input;
        V stream_sets_before;
        V expected;
        V stream_sets_after;
    } cases[] = {
        // The delimiter stays first; the sets follow it.
        {cat({sc3, aud, sc3, idr}), cached, cat({sc4, aud, sc4, sps, sc4, pps, sc4, idr}), cached},
        // In-band sets pass through with widened start codes and become the stream's sets.
        {cat({sc3, {0x67, 1}, sc3, {0x68, 2}, sc3, idr}), cached, cat({sc4, {0x67, 1}, sc4, {0x68, 2}, sc4, idr}),
         cat({sc4, {0x67, 1}, sc4, {0x68, 2}})},
        // An SPS without a PPS is dropped for the cached pair.
        {cat({sc4, {0x67, 9}, sc4, idr}), cached, cat({sc4, sps, sc4, pps, sc4, idr}), cached},
        // A non-IDR unit never gets sets.
        {cat({sc4, slice}), cached, cat({sc4, slice}), cached},
    };
    for (const Case& c : cases) {
        V stream_sets = c.stream_sets_before, unit;
        bool is_idr = false;
        ASSERT_TRUE(assemble_access_unit(c.input, stream_sets, {}, unit, is_idr));
        EXPECT_EQ(unit, c.expected);
        EXPECT_EQ(stream_sets, c.stream_sets_after);
    }
    V sets, unit;
    bool is_idr;
    EXPECT_FALSE(assemble_access_unit(V{0, 0, 0, 5, 1}, sets, {}, unit, is_idr));  // length past the end
    EXPECT_FALSE(assemble_access_unit(V{0, 0, 0, 0}, sets, {}, unit, is_idr));     // length 0
    EXPECT_EQ(parameter_sets_from_sequence_header(V{1, 0x64, 0, 0x1F, 0xFF, 0xE1, 0, 9, 1}), V{});
}

TEST(AccessUnit, SplitKeepsZerosOutOfUnits) {
    const V data = {0, 0, 0, 1, 0x65, 0xAA, 0, 0, 0, 1, 0x41, 0xBB};
    const auto units = split_nal_units(data);
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0].start, 4u);
    EXPECT_EQ(units[0].end, 6u);
    EXPECT_EQ(units[0].type, 5);
    EXPECT_EQ(units[1].type, 1);
    EXPECT_EQ(units[1].end, data.size());
}

TEST(Nv12, CoefficientsAndColours) {
    EXPECT_EQ(compute_color_coefficients(),
              (ColorCoefficients{11966, 40254, 4064, -6596, -22189, 28784, 28784, -26145, -2639, 16}));
    struct Case {
        std::uint8_t r, g, b, y, cb, cr;
    } cases[] = {{255, 255, 255, 235, 128, 128}, {0, 0, 0, 16, 128, 128}, {255, 0, 0, 63, 102, 240},
                 {0, 255, 0, 173, 42, 26},       {0, 0, 255, 32, 240, 118}};
    const ColorCoefficients k = compute_color_coefficients();
    for (const Case& c : cases) {
        V bgra;
        for (int i = 0; i < 4; ++i) bgra.insert(bgra.end(), {c.b, c.g, c.r, 0});
        V luma(4), chroma(2);
        convert_to_nv12(bgra.data(), false, 2, 2, k, luma.data(), 2, chroma.data(), 2);
        EXPECT_EQ(luma, V(4, c.y)) << int(c.r) << "," << int(c.g) << "," << int(c.b);
        EXPECT_EQ(chroma, (V{c.cb, c.cr})) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    }
    // A 2 × 2 image: four luma bytes and one chroma pair from the average of the four pixels.
    const V mixed = {0, 0, 255, 0, 0, 0, 0, 0, 255, 255, 255, 0, 0, 255, 0, 0};
    V luma(4), chroma(2);
    convert_to_nv12(mixed.data(), false, 2, 2, k, luma.data(), 2, chroma.data(), 2);
    EXPECT_EQ(luma, (V{63, 16, 235, 173}));
    const std::int32_t r = (255 + 0 + 255 + 0 + 2) >> 2, g = (0 + 0 + 255 + 255 + 2) >> 2, b = (0 + 0 + 255 + 0 + 2) >> 2;
    EXPECT_EQ(chroma[0], std::uint8_t((k.cbr * r + k.cbg * g + k.cbb * b + 0x808000) >> 16));
    EXPECT_EQ(chroma[1], std::uint8_t((k.crr * r + k.crg * g + k.crb * b + 0x808000) >> 16));
}

// Wide enough for the vector path and a tail after it, in both channel orders: every byte is
// the formula's, and RGBA gives what the same picture in BGRA gives.
TEST(Nv12, EveryColumnAndBothOrdersFollowTheFormula) {
    constexpr std::int32_t w = 38, h = 4;
    const ColorCoefficients k = compute_color_coefficients();
    V bgra(std::size_t(w) * h * 4);
    std::uint32_t seed = 12345;
    for (auto& b : bgra) b = std::uint8_t((seed = seed * 1103515245u + 12345u) >> 23);
    V rgba = bgra;
    for (std::size_t i = 0; i < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);
    V expect_luma(std::size_t(w) * h), expect_chroma(std::size_t(w) * h / 2);
    const auto at = [&](std::int32_t x, std::int32_t y, int ch) { return std::int32_t(bgra[(std::size_t(y) * w + x) * 4 + ch]); };
    for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x)
            expect_luma[std::size_t(y) * w + x] =
                std::uint8_t((k.yr * at(x, y, 2) + k.yg * at(x, y, 1) + k.yb * at(x, y, 0) + 16 * 65536 + 32768) >> 16);
    for (std::int32_t y = 0; y < h; y += 2)
        for (std::int32_t x = 0; x < w; x += 2) {
            const auto avg = [&](int ch) { return (at(x, y, ch) + at(x + 1, y, ch) + at(x, y + 1, ch) + at(x + 1, y + 1, ch) + 2) >> 2; };
            const std::int32_t r = avg(2), g = avg(1), b = avg(0);
            std::uint8_t* c = &expect_chroma[std::size_t(y / 2) * w + x];
            c[0] = std::uint8_t(std::clamp((k.cbr * r + k.cbg * g + k.cbb * b + 0x808000) >> 16, 0, 255));
            c[1] = std::uint8_t(std::clamp((k.crr * r + k.crg * g + k.crb * b + 0x808000) >> 16, 0, 255));
        }
    for (const bool rgba_order : {false, true}) {
        V luma(expect_luma.size()), chroma(expect_chroma.size());
        convert_to_nv12((rgba_order ? rgba : bgra).data(), rgba_order, w, h, k, luma.data(), w, chroma.data(), w);
        EXPECT_EQ(luma, expect_luma) << (rgba_order ? "RGBA" : "BGRA");
        EXPECT_EQ(chroma, expect_chroma) << (rgba_order ? "RGBA" : "BGRA");
    }
}

class LogFolder : public ::testing::Test {
protected:
    std::string read(const std::filesystem::path& p) {
        std::ifstream f(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    ::zanur::test::TempDir folder_{"zanur-native-log"};  // private to its owner, as mkdtemp makes it
    std::filesystem::path dir_ = folder_.path();
};

TEST_F(LogFolder, CutsAboveTwoMebibytes) {
    const auto file = dir_ / "remote-host.log";
    std::filesystem::resize_file((std::ofstream(file), file), 2'097'152);
    ASSERT_TRUE(append_truncating(dir_, "remote-host.log", "a\n", 2));
    EXPECT_EQ(std::filesystem::file_size(file), 2'097'154u);
    ASSERT_TRUE(append_truncating(dir_, "remote-host.log", "b\n", 2));
    EXPECT_EQ(read(file), "b\n");
}

// A planted link (to a file or a folder) is never followed, so a privileged process neither
// appends to nor truncates its target.
TEST_F(LogFolder, RefusesLinksAndForeignFolders) {
    const auto target = dir_ / "target";
    std::ofstream(target) << "precious";
    std::filesystem::create_directories(dir_ / "logs");
    ::chmod((dir_ / "logs").c_str(), 0700);
    std::filesystem::create_symlink(target, dir_ / "logs" / "remote-host.log");
    EXPECT_FALSE(append_truncating(dir_ / "logs", "remote-host.log", "x\n", 2));
    EXPECT_EQ(read(target), "precious");
    std::filesystem::create_hard_link(target, dir_ / "hard.log");
    EXPECT_FALSE(append_truncating(dir_, "hard.log", "x\n", 2));
    EXPECT_EQ(read(target), "precious");

    std::filesystem::create_directories(dir_ / "real");
    ::chmod((dir_ / "real").c_str(), 0700);
    std::filesystem::create_directory_symlink(dir_ / "real", dir_ / "linked");
    EXPECT_FALSE(append_truncating(dir_ / "linked", "remote-host.log", "x\n", 2));
    std::filesystem::create_directories(dir_ / "open");
    ::chmod((dir_ / "open").c_str(), 0777);
    EXPECT_FALSE(append_truncating(dir_ / "open", "remote-host.log", "x\n", 2));
    EXPECT_TRUE(append_truncating(dir_ / "real", "remote-host.log", "x\n", 2));
}

TEST_F(LogFolder, CommonFolderUsedOnlyWhenItsZanurFolderExists) {
    const LogFolders folders{dir_ / "common", dir_ / "local"};
    std::filesystem::create_directories(dir_ / "common");
    std::filesystem::create_directories(dir_ / "local");
    ::chmod((dir_ / "local").c_str(), 0700);
    ASSERT_TRUE(append_file(folders, "one\n", 4));
    EXPECT_EQ(read(dir_ / "local" / "Zanur" / "logs" / "remote-host.log"), "one\n");
    std::filesystem::create_directories(dir_ / "common" / "Zanur");
    ::chmod((dir_ / "common" / "Zanur").c_str(), 0700);
    ASSERT_TRUE(append_file(folders, "two\n", 4));
    EXPECT_EQ(read(dir_ / "common" / "Zanur" / "remote-host.log"), "two\n");
}

TEST(NativeEnv, Switches) {
    struct Case {
        const char* value;
        std::optional<std::uint32_t> vbv;
    } vbv[] = {{"0", std::nullopt}, {"5", 16}, {"9000", 2000}, {"12ab", 100}, {"", 100}, {"-4", 100}, {"250", 250}};
    for (const Case& c : vbv) {
        ::setenv("ZANUR_MF_VBV_MS", c.value, 1);
        EXPECT_EQ(vbv_window_ms_from_env(), c.vbv) << c.value;
    }
    ::unsetenv("ZANUR_MF_VBV_MS");
    EXPECT_EQ(vbv_window_ms_from_env(), 100u);
    const std::pair<const char*, std::uint32_t> qvs[] = {{"250", 100}, {"-3", 0}, {"ab", 0}, {" 42", 42}, {"12345678", 0}};
    for (auto [value, expected] : qvs) {
        ::setenv("ZANUR_MF_QVS", value, 1);
        EXPECT_EQ(quality_vs_speed_from_env(), expected) << value;
    }
    ::unsetenv("ZANUR_MF_QVS");
    const std::pair<const char*, bool> gpu[] = {{"OFF", true}, {"0", true}, {"off", true}, {"no", false}, {"offoffoff", false}};
    for (auto [value, expected] : gpu) {
        ::setenv("ZANUR_MF_GPU", value, 1);
        EXPECT_EQ(gpu_disabled_by_env(), expected) << value;
    }
    ::unsetenv("ZANUR_MF_GPU");
}

}  // namespace
}  // namespace zanur::video_encode::native
