#include "codec/jpeg_encoder.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "codec/codec_support.hpp"

namespace zanur::codec {
namespace {

using namespace testing;

struct Segment {
    std::uint8_t marker;
    Bytes payload;
};

// Splits a JPEG file into its marker segments up to SOS; `scan` receives the entropy-coded bytes.
std::vector<Segment> segments(const Bytes& jpeg, Bytes* scan = nullptr) {
    std::vector<Segment> out;
    std::size_t pos = 2;
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF) {
        const std::uint8_t marker = jpeg[pos + 1];
        const std::size_t len = std::size_t{jpeg[pos + 2]} << 8 | jpeg[pos + 3];
        out.push_back({marker, Bytes(jpeg.begin() + pos + 4, jpeg.begin() + pos + 2 + len)});
        pos += 2 + len;
        if (marker == 0xDA) {
            if (scan) *scan = Bytes(jpeg.begin() + pos, jpeg.end() - 2);
            break;
        }
    }
    return out;
}

// Quantisation tables by id and Huffman tables by class/id, whatever the segments' grouping.
struct TableSet {
    std::map<int, Bytes> quant;
    std::map<int, Bytes> huff;
    friend bool operator==(const TableSet&, const TableSet&) = default;
};

TableSet tables_of(const Bytes& jpeg) {
    TableSet t;
    for (const auto& s : segments(jpeg)) {
        std::size_t p = 0;
        if (s.marker == 0xDB) {
            while (p + 65 <= s.payload.size()) {
                t.quant[s.payload[p]] = Bytes(s.payload.begin() + p + 1, s.payload.begin() + p + 65);
                p += 65;
            }
        } else if (s.marker == 0xC4) {
            while (p + 17 <= s.payload.size()) {
                std::size_t n = 0;
                for (int i = 1; i <= 16; ++i) n += s.payload[p + i];
                t.huff[s.payload[p]] = Bytes(s.payload.begin() + p + 1, s.payload.begin() + p + 17 + n);
                p += 17 + n;
            }
        }
    }
    return t;
}

Bytes encode(const Rgba& img, std::uint8_t quality) {
    auto r = jpeg_encode(img.pixels, img.width, img.height, quality);
    EXPECT_TRUE(r.ok());
    return r.ok() ? r.value() : Bytes{};
}

struct JpegDecoded {
    Rgba image;
    CommandResult run;
};

JpegDecoded djpeg(const Bytes& jpeg, const TempDir& dir) {
    write_file(dir / "in.jpg", jpeg);
    JpegDecoded d;
    d.run = run_command("djpeg -ppm -outfile '" + (dir / "out.ppm").string() + "' '" +
                            (dir / "in.jpg").string() + "'",
                        dir);
    d.image = ppm_decode(read_file(dir / "out.ppm"));
    return d;
}

Bytes cjpeg(const Rgba& img, int quality, const TempDir& dir) {
    write_file(dir / "ref.ppm", ppm_encode(img));
    const CommandResult r = run_command("cjpeg -quality " + std::to_string(quality) + " -baseline -sample 2x2 -outfile '" +
                                  (dir / "ref.jpg").string() + "' '" + (dir / "ref.ppm").string() + "'",
                              dir);
    EXPECT_EQ(r.status, 0) << r.err;
    return read_file(dir / "ref.jpg");
}

TEST(JpegEncoder, RejectsInvalidDimensionsBeforeAnyOutput) {
    struct Case {
        std::uint32_t w, h;
        std::size_t bytes;
        bool ok;
    };
    const Case cases[] = {
        {16, 16, 16 * 16 * 4, true},      {0, 16, 1024, false},           {16, 0, 1024, false},
        {24, 16, 24 * 16 * 4, false},     {16, 24, 16 * 24 * 4, false},   {65536, 16, 65536 * 16 * 4, false},
        {65520, 16, 65520 * 16 * 4, true}, {16, 16, 16 * 16 * 4 - 1, false}, {16, 16, 16 * 16 * 4 + 7, true},
    };
    for (const auto& c : cases) {
        const Bytes px(c.bytes, 0x80);
        auto r = jpeg_encode(px, c.w, c.h, 80);
        EXPECT_EQ(r.ok(), c.ok) << c.w << "x" << c.h << " " << c.bytes;
        if (!r.ok()) {
            EXPECT_EQ(r.error(), vexo::VexoError::protocol("dimensions JPEG invalides"));
        }
    }
}

TEST(JpegEncoder, SlicePastThePictureIsIgnored) {
    Rgba img = gradient(32, 16);
    const Bytes exact = encode(img, 75);
    img.pixels.resize(img.pixels.size() + 100, 0xEE);
    EXPECT_EQ(encode(img, 75), exact);
}

// The tables a quality gives are those of the reference library at the same quality, and the
// frame, scan and JFIF headers are the ones it writes for a 4:2:0 picture.
TEST(JpegEncoder, TablesAndHeadersMatchTheReferenceEncoder) {
    TempDir dir;
    const Rgba img = gradient(48, 32);
    for (int q : {1, 10, 25, 50, 75, 80, 90, 100}) {
        const Bytes ours = encode(img, static_cast<std::uint8_t>(q));
        const Bytes ref = cjpeg(img, q, dir);
        EXPECT_EQ(tables_of(ours), tables_of(ref)) << "quality " << q;
        std::map<int, Bytes> ours_seg, ref_seg;
        for (auto& s : segments(ours)) ours_seg[s.marker] = s.payload;
        for (auto& s : segments(ref)) ref_seg[s.marker] = s.payload;
        for (int m : {0xE0, 0xC0, 0xDA}) EXPECT_EQ(ours_seg[m], ref_seg[m]) << "marker " << m << " quality " << q;
    }
}

TEST(JpegEncoder, QualityIsTakenAsOneToHundred) {
    const Rgba img = noise(32, 32, 7);
    EXPECT_EQ(encode(img, 0), encode(img, 1));
    EXPECT_EQ(encode(img, 200), encode(img, 100));
    EXPECT_NE(encode(img, 99), encode(img, 100));
    for (int c = 0; c < 2; ++c) {
        for (auto v : scaled_table(c, 100)) EXPECT_EQ(v, 1);
        EXPECT_EQ(scaled_table(c, 0), scaled_table(c, 1));
    }
}

TEST(JpegEncoder, FileLayoutAndByteStuffing) {
    const Bytes jpeg = encode(noise(64, 64, 3), 100);
    const Bytes head = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10};
    ASSERT_GT(jpeg.size(), 8u);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), jpeg.begin()));
    EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
    EXPECT_EQ(jpeg.back(), 0xD9);
    Bytes scan;
    segments(jpeg, &scan);
    ASSERT_FALSE(scan.empty());
    int ff = 0;
    for (std::size_t i = 0; i + 1 < scan.size(); ++i)
        if (scan[i] == 0xFF) {
            ++ff;
            EXPECT_EQ(scan[i + 1], 0x00) << "at " << i;
            ++i;
        }
    EXPECT_GT(ff, 0) << "noise at quality 100 should produce 0xFF bytes in the scan";
    EXPECT_NE(scan.back(), 0xFF);
}

// A flat grey unit has only zero coefficients: each block is a zero DC difference and an
// end-of-block, padded with one bits to the byte.
TEST(JpegEncoder, UniformGreyCodesZeroDifferencesAndEndOfBlock) {
    Bytes scan;
    segments(encode(solid(16, 16, 0xFF808080), 80), &scan);
    // luma: DC "00" + EOB "1010" four times; chroma: DC "00" + EOB "00" twice.
    EXPECT_EQ(scan, (Bytes{0x28, 0xA2, 0x8A, 0x00}));
}

TEST(JpegEncoder, VectorAndPortablePathsWriteTheSameBytes) {
    const std::vector<Rgba> pictures = {gradient(64, 48), noise(48, 32, 9), text_like(128, 64, 4),
                                        crop(corpus_image("photo.png"), 400, 300, 256, 128)};
    for (const auto& img : pictures)
        for (int q : {5, 50, 80, 100}) {
            auto fast = jpeg_encode(img.pixels, img.width, img.height, static_cast<std::uint8_t>(q));
            auto portable = encode_portable(img.pixels, img.width, img.height, static_cast<std::uint8_t>(q));
            ASSERT_TRUE(fast.ok() && portable.ok());
            EXPECT_EQ(fast.value(), portable.value()) << img.width << "x" << img.height << " q" << q;
        }
}

// Whole corpus screens at several qualities, judged by libjpeg-turbo: every file decodes without
// a warning to the screen's size, comes as close to the source as the reference encoder's file
// at the same quality (PSNR) in about as many bytes, and the vector path writes the portable
// path's bytes.
TEST(JpegEncoder, CorpusScreensDecodeAsCloseAsTheReference) {
    struct Case {
        const char* screen;
        std::vector<int> qualities;
    };
    const Case cases[] = {{"terminal.png", {20, 80}}, {"webpage.png", {50, 80}}, {"photo.png", {80, 100}}};
    TempDir dir;
    for (const Case& c : cases) {
        const Rgba img = crop(corpus_image(c.screen), 0, 0, 1920, 1072);
        for (const int q : c.qualities) {
            const std::string label = std::string(c.screen) + " q" + std::to_string(q);
            const Bytes ours = encode(img, static_cast<std::uint8_t>(q));
            auto portable = encode_portable(img.pixels, img.width, img.height, static_cast<std::uint8_t>(q));
            ASSERT_TRUE(portable.ok()) << label;
            EXPECT_TRUE(ours == portable.value()) << label;
            const JpegDecoded d = djpeg(ours, dir);
            EXPECT_EQ(d.run.status, 0) << label;
            EXPECT_EQ(d.run.err, "") << label;
            ASSERT_EQ(d.image.width, img.width) << label;
            ASSERT_EQ(d.image.height, img.height) << label;
            const Bytes ref_jpeg = cjpeg(img, q, dir);
            const JpegDecoded ref = djpeg(ref_jpeg, dir);
            const double ours_psnr = psnr_rgb(img, d.image), ref_psnr = psnr_rgb(img, ref.image);
            EXPECT_GT(ours_psnr, ref_psnr - 0.3) << label << ": reference " << ref_psnr << " dB";
            EXPECT_LT(double(ours.size()), double(ref_jpeg.size()) * 1.1) << label;
        }
    }
}

// A picture handed over in bands (the tile atlas row by row) is the same file as the picture
// handed over whole, whatever the band height and a last band shorter than the others.
TEST(JpegEncoder, BandsWriteTheBytesOfTheWholePicture) {
    const std::vector<Rgba> pictures = {text_like(128, 48, 3), noise(64, 160, 5),
                                        crop(corpus_image("photo.png"), 100, 200, 1024, 192)};
    for (const auto& img : pictures)
        for (const std::uint32_t rows : {16u, 32u, 64u}) {
            auto whole = jpeg_encode(img.pixels, img.width, img.height, 80);
            std::vector<std::uint32_t> asked;
            Bytes buffer;
            JpegBands bands;
            bands.rows = rows;
            bands.buffer = &buffer;
            bands.fill = [&](std::uint32_t first, std::uint32_t count, std::uint8_t* band) {
                asked.push_back(first);
                std::copy_n(&img.pixels[std::size_t{first} * img.width * 4], std::size_t{count} * img.width * 4, band);
            };
            auto banded = jpeg_encode_bands(img.width, img.height, 80, bands);
            ASSERT_TRUE(whole.ok() && banded.ok());
            EXPECT_EQ(banded.value(), whole.value()) << img.width << "x" << img.height << " in bands of " << rows;
            EXPECT_EQ(asked.size(), (img.height + rows - 1) / rows);
        }
    JpegBands odd;
    odd.rows = 24;
    odd.fill = [](std::uint32_t, std::uint32_t, std::uint8_t*) {};
    EXPECT_FALSE(jpeg_encode_bands(64, 48, 80, odd).ok());
}

// Every picture decodes without a warning, and its fidelity and size at a quality are close to
// what the reference encoder achieves at that quality on the same picture.
TEST(JpegEncoder, DecodesCleanlyWithReferenceFidelity) {
    TempDir dir;
    std::vector<std::pair<std::string, Rgba>> pictures = {
        {"gradient", gradient(256, 128)}, {"text", text_like(256, 128, 11)}, {"noise", noise(64, 64, 5)},
        {"grey", solid(32, 32, 0xFF808080)}};
    for (const char* name : {"photo.png", "webpage.png", "terminal.png"}) {
        pictures.emplace_back(name, crop(corpus_image(name), 640, 400, 320, 192));
    }
    for (const auto& [name, img] : pictures) {
        for (int q : {10, 50, 80, 95}) {
            const Bytes ours = encode(img, static_cast<std::uint8_t>(q));
            const JpegDecoded d = djpeg(ours, dir);
            EXPECT_EQ(d.run.status, 0) << name << " q" << q;
            EXPECT_EQ(d.run.err, "") << name << " q" << q;
            ASSERT_EQ(d.image.width, img.width) << name;
            const Bytes ref = cjpeg(img, q, dir);
            const JpegDecoded dr = djpeg(ref, dir);
            const double ours_psnr = psnr_rgb(img, d.image), ref_psnr = psnr_rgb(img, dr.image);
            EXPECT_GT(ours_psnr, ref_psnr - 0.6) << name << " q" << q;
            EXPECT_LT(double(ours.size()), double(ref.size()) * 1.15 + 64) << name << " q" << q;
            if (name == "grey") {
                EXPECT_EQ(d.image.pixels, img.pixels);
            }
        }
    }
}

}  // namespace
}  // namespace zanur::codec
