// Helpers for the codec tests: temporary files, running the independent decoders (djpeg, cjpeg,
// the Python tile decoder), PPM images, PSNR, and test pictures (synthetic and the screen corpus).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zanur::vexo::testing {

using Bytes = std::vector<std::uint8_t>;

struct Rgba {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Bytes pixels;  // packed RGBA
};

struct Run {
    int status = -1;
    std::string out;
    std::string err;
};

// A fresh directory under the system temporary folder, removed by the destructor.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::filesystem::path file(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

void write_file(const std::filesystem::path& p, const Bytes& bytes);
Bytes read_file(const std::filesystem::path& p);

// Runs a command line through /bin/sh, collecting standard output and standard error.
Run run_command(const std::string& command_line, const TempDir& dir);

// The Debian Python, which has Pillow and numpy (a pyenv one may be first on PATH).
inline const char* python() { return "/usr/bin/python3"; }
std::string test_script(const std::string& name);

// PPM (P6) as produced by djpeg; alpha is set to 255.
Bytes ppm_encode(const Rgba& img);
Rgba ppm_decode(const Bytes& bytes);

// Peak signal-to-noise ratio over the R, G and B channels (alpha ignored).
double psnr_rgb(const Rgba& a, const Rgba& b);

// Test pictures.
Rgba gradient(std::uint32_t w, std::uint32_t h);
Rgba noise(std::uint32_t w, std::uint32_t h, std::uint32_t seed);
Rgba solid(std::uint32_t w, std::uint32_t h, std::uint32_t rgba_le);
Rgba text_like(std::uint32_t w, std::uint32_t h, std::uint32_t seed);
// A screen from the corpus folder (terminal.png, webpage.png, photo.png, scroll/f00.png…),
// read through Pillow; an empty picture when the corpus is absent.
Rgba corpus_image(const std::string& name);
// The w×h window of an image at (x, y).
Rgba crop(const Rgba& img, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h);

}  // namespace zanur::vexo::testing
