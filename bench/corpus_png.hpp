// Loads a screen of the shared corpus (PNG) as packed RGBA for the codec benchmarks.
#pragma once

#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zanur::bench {

struct CorpusImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

// An empty image when the file is missing or unreadable.
inline CorpusImage load_corpus_png(const std::string& name) {
    const std::string path = std::string(ZANUR_CORPUS_DIR) + "/" + name;
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str())) return {};
    img.format = PNG_FORMAT_RGBA;
    CorpusImage out{img.width, img.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(img))};
    if (!png_image_finish_read(&img, nullptr, out.rgba.data(), 0, nullptr)) return {};
    return out;
}

// The top-left w×h window.
inline CorpusImage crop(const CorpusImage& src, std::uint32_t w, std::uint32_t h) {
    CorpusImage out{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
    for (std::uint32_t y = 0; y < h; ++y)
        std::copy_n(src.rgba.data() + std::size_t{y} * src.width * 4, std::size_t{w} * 4,
                    out.rgba.data() + std::size_t{y} * w * 4);
    return out;
}

}  // namespace zanur::bench
