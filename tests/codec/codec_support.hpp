// Helpers for the codec tests: temporary files, running the independent decoders (djpeg, cjpeg,
// the Python tile decoder), PPM images, PSNR, and test pictures (synthetic and the screen corpus).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "fixtures/temp_dir.hpp"

namespace zanur::codec::testing {

using Bytes = std::vector<std::uint8_t>;

struct Rgba {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Bytes pixels;  // packed RGBA
};

struct CommandResult {
    int status = -1;
    std::string out;
    std::string err;
};

using TempDir = ::zanur::test::TempDir;

void write_file(const std::filesystem::path& p, const Bytes& bytes);
Bytes read_file(const std::filesystem::path& p);

// Runs a command line through /bin/sh, collecting standard output and standard error.
CommandResult run_command(const std::string& command_line, const TempDir& dir);

// The Debian Python, which has Pillow and numpy (a pyenv one may be first on PATH).
inline const char* python() { return "/usr/bin/python3"; }
std::string test_script(const std::string& name);

// PPM (P6) as produced by djpeg; alpha is set to 255.
Bytes ppm_encode(const Rgba& img);
Rgba ppm_decode(const Bytes& bytes);

// Peak signal-to-noise ratio over the R, G and B channels (alpha ignored).
double psnr_rgb(const Rgba& a, const Rgba& b);

// Fills tile `index` (64x64 tiles) of the image with f(x, y) in tile coordinates, packed RGBA.
using PixelFn = std::function<std::uint32_t(std::uint32_t x, std::uint32_t y)>;
void paint(Rgba& img, std::uint64_t index, const PixelFn& f);

// Test pictures.
Rgba gradient(std::uint32_t w, std::uint32_t h);
Rgba noise(std::uint32_t w, std::uint32_t h, std::uint32_t seed);
Rgba solid(std::uint32_t w, std::uint32_t h, std::uint32_t rgba_le);
Rgba text_like(std::uint32_t w, std::uint32_t h, std::uint32_t seed);
// A screen from the corpus folder tests/corpus (terminal.png, webpage.png, photo.png,
// scroll/f00.png…), read through Pillow; throws when the screen is missing or unreadable, which
// fails the test that asked for it.
Rgba corpus_image(const std::string& name);
// The w×h window of an image at (x, y).
Rgba crop(const Rgba& img, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h);

// What the independent decoder (vexo_decode.py) made of a message.
struct Decoded {
    bool ok = false;
    std::string error;         // the decoder's complaint when not ok
    Rgba canvas;               // the picture after applying the message
    boost::json::object info;  // its summary: tiles with their modes, zlib length, atlas size…
};

// A tile message applied to `previous` (or a zero canvas) of size w×h.
Decoded decode_tile_message(const Bytes& message, std::uint32_t w, std::uint32_t h, const Rgba* previous);
// Several tile messages applied in turn in one run of the decoder: one summary per message in
// `infos`, the picture after the last one in `canvas`.
struct DecodedSequence {
    bool ok = false;
    std::string error;
    Rgba canvas;
    std::vector<boost::json::object> infos;
};
DecodedSequence decode_tile_messages(const std::vector<Bytes>& messages, std::uint32_t w, std::uint32_t h,
                                     const Rgba* previous);
std::vector<std::pair<std::uint64_t, int>> decoded_modes(const boost::json::object& info);
// A frame message (header then payload) applied to `previous` (or a zero canvas).
Decoded decode_frame_message(const Bytes& message, const Rgba* previous);

// Mode per tile index from a decoded summary.
std::vector<std::pair<std::uint64_t, int>> decoded_modes(const Decoded& d);

}  // namespace zanur::codec::testing
