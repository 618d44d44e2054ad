#include "codec/codec_support.hpp"

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include <boost/json/parse.hpp>

#include "codec/tile_grid.hpp"

namespace zanur::codec::testing {

void paint(Rgba& img, std::uint64_t index, const PixelFn& f) {
    const TileGrid g = TileGrid::of(img.width, img.height);
    const std::uint32_t x0 = static_cast<std::uint32_t>(g.column_of(index) * 64);
    const std::uint32_t y0 = static_cast<std::uint32_t>(g.row_of(index) * 64);
    for (std::uint32_t y = 0; y < g.tile_height(index); ++y)
        for (std::uint32_t x = 0; x < g.tile_width(index); ++x) {
            const std::uint32_t v = f(x, y);
            for (int k = 0; k < 4; ++k)
                img.pixels[((std::size_t{y0} + y) * img.width + x0 + x) * 4 + k] = static_cast<std::uint8_t>(v >> (8 * k));
        }
}

void write_file(const std::filesystem::path& p, const Bytes& bytes) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes read_file(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

static std::string read_text(const std::filesystem::path& p) {
    const Bytes b = read_file(p);
    return std::string(b.begin(), b.end());
}

CommandResult run_command(const std::string& command_line, const TempDir& dir) {
    const auto out = dir / "cmd.out", errf = dir / "cmd.err";
    const std::string full = "(" + command_line + ") >'" + out.string() + "' 2>'" + errf.string() + "' </dev/null";
    const int rc = std::system(full.c_str());
    CommandResult r;
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = read_text(out);
    r.err = read_text(errf);
    return r;
}

std::string test_script(const std::string& name) {
    return std::string(ZANUR_SOURCE_DIR) + "/tests/codec/" + name;
}

Bytes ppm_encode(const Rgba& img) {
    const std::string head = "P6\n" + std::to_string(img.width) + " " + std::to_string(img.height) + "\n255\n";
    Bytes out(head.begin(), head.end());
    out.reserve(out.size() + std::size_t{img.width} * img.height * 3);
    for (std::size_t i = 0; i < img.pixels.size(); i += 4) out.insert(out.end(), &img.pixels[i], &img.pixels[i] + 3);
    return out;
}

Rgba ppm_decode(const Bytes& bytes) {
    Rgba img;
    std::size_t pos = 0;
    auto token = [&] {
        while (pos < bytes.size() && std::isspace(bytes[pos])) ++pos;
        std::string t;
        while (pos < bytes.size() && !std::isspace(bytes[pos])) t += static_cast<char>(bytes[pos++]);
        return t;
    };
    if (token() != "P6") return img;
    img.width = static_cast<std::uint32_t>(std::stoul(token()));
    img.height = static_cast<std::uint32_t>(std::stoul(token()));
    token();
    ++pos;
    const std::size_t n = std::size_t{img.width} * img.height;
    if (bytes.size() < pos + n * 3) return Rgba{};
    img.pixels.resize(n * 4);
    for (std::size_t i = 0; i < n; ++i) {
        img.pixels[i * 4] = bytes[pos + i * 3];
        img.pixels[i * 4 + 1] = bytes[pos + i * 3 + 1];
        img.pixels[i * 4 + 2] = bytes[pos + i * 3 + 2];
        img.pixels[i * 4 + 3] = 255;
    }
    return img;
}

double psnr_rgb(const Rgba& a, const Rgba& b) {
    if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size()) return 0;
    double se = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        if (i % 4 == 3) continue;
        const double d = double(a.pixels[i]) - double(b.pixels[i]);
        se += d * d;
        ++n;
    }
    if (se == 0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 / (se / double(n)));
}

Rgba gradient(std::uint32_t w, std::uint32_t h) {
    Rgba img{w, h, Bytes(std::size_t{w} * h * 4)};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = &img.pixels[(std::size_t{y} * w + x) * 4];
            p[0] = static_cast<std::uint8_t>(x * 255 / (w > 1 ? w - 1 : 1));
            p[1] = static_cast<std::uint8_t>(y * 255 / (h > 1 ? h - 1 : 1));
            p[2] = static_cast<std::uint8_t>((x + y) * 255 / (w + h));
            p[3] = 255;
        }
    return img;
}

Rgba noise(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
    Rgba img{w, h, Bytes(std::size_t{w} * h * 4)};
    std::mt19937 rng(seed);
    for (auto& b : img.pixels) b = static_cast<std::uint8_t>(rng());
    return img;
}

Rgba solid(std::uint32_t w, std::uint32_t h, std::uint32_t rgba_le) {
    Rgba img{w, h, Bytes(std::size_t{w} * h * 4)};
    for (std::size_t i = 0; i < img.pixels.size(); i += 4)
        for (int k = 0; k < 4; ++k) img.pixels[i + k] = static_cast<std::uint8_t>(rgba_le >> (8 * k));
    return img;
}

// Dark background with short light strokes of two colours, like glyphs of a terminal.
Rgba text_like(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
    Rgba img = solid(w, h, 0xFF202020);
    std::mt19937 rng(seed);
    for (std::uint32_t y = 2; y + 10 < h; y += 14)
        for (std::uint32_t x = 1; x + 7 < w; x += 8) {
            if (rng() % 5 == 0) continue;
            const std::uint32_t colour = rng() % 3 == 0 ? 0xFF40C0F0 : 0xFFE0E0E0;
            for (int s = 0; s < 6; ++s) {
                const std::uint32_t px = x + rng() % 6, py = y + rng() % 10;
                for (int k = 0; k < 4; ++k)
                    img.pixels[(std::size_t{py} * w + px) * 4 + k] = static_cast<std::uint8_t>(colour >> (8 * k));
            }
        }
    return img;
}

Rgba corpus_image(const std::string& name) {
    const std::filesystem::path src = std::filesystem::path(ZANUR_SOURCE_DIR) / "tests" / "corpus" / name;
    // A test that lost its screen would pass on nothing: stop it instead.
    if (!std::filesystem::exists(src)) throw std::runtime_error("corpus screen missing: " + src.string());
    TempDir dir;
    const auto out = dir / "img.rgba";
    const std::string cmd = std::string(python()) +
                            " -c 'import sys; from PIL import Image; im=Image.open(sys.argv[1]).convert(\"RGBA\");"
                            " open(sys.argv[2],\"wb\").write(im.tobytes()); print(im.width, im.height)' '" +
                            src.string() + "' '" + out.string() + "'";
    const CommandResult r = run_command(cmd, dir);
    if (r.status != 0) throw std::runtime_error("corpus screen unreadable: " + src.string() + ": " + r.err);
    std::istringstream in(r.out);
    Rgba img;
    in >> img.width >> img.height;
    img.pixels = read_file(out);
    if (img.width == 0 || img.pixels.size() != std::size_t{img.width} * img.height * 4)
        throw std::runtime_error("corpus screen unreadable: " + src.string());
    return img;
}

Rgba crop(const Rgba& img, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
    Rgba out{w, h, Bytes(std::size_t{w} * h * 4)};
    for (std::uint32_t r = 0; r < h; ++r)
        std::copy_n(&img.pixels[((std::size_t{y} + r) * img.width + x) * 4], std::size_t{w} * 4,
                    &out.pixels[std::size_t{r} * w * 4]);
    return out;
}

static Decoded run_decoder(const std::string& args, const Bytes& message, const Rgba* previous, std::uint32_t w,
                           std::uint32_t h, const TempDir& dir) {
    write_file(dir / "msg.bin", message);
    std::string canvas_in = "-";
    if (previous) {
        write_file(dir / "prev.rgba", previous->pixels);
        canvas_in = (dir / "prev.rgba").string();
    }
    const std::string cmd = std::string(python()) + " '" + test_script("vexo_decode.py") + "' " + args + " '" +
                            canvas_in + "' '" + (dir / "msg.bin").string() + "' '" +
                            (dir / "out.rgba").string() + "'";
    const CommandResult r = run_command(cmd, dir);
    Decoded d;
    d.ok = r.status == 0;
    d.error = r.err;
    if (!d.ok) return d;
    d.info = boost::json::parse(r.out).as_object();
    if (w == 0) {
        w = static_cast<std::uint32_t>(d.info.at("width").as_int64());
        h = static_cast<std::uint32_t>(d.info.at("height").as_int64());
    }
    d.canvas = Rgba{w, h, read_file(dir / "out.rgba")};
    return d;
}

Decoded decode_tile_message(const Bytes& message, std::uint32_t w, std::uint32_t h, const Rgba* previous) {
    TempDir dir;
    return run_decoder("tiles " + std::to_string(w) + " " + std::to_string(h), message, previous, w, h, dir);
}

Decoded decode_frame_message(const Bytes& message, const Rgba* previous) {
    TempDir dir;
    return run_decoder("frame", message, previous, 0, 0, dir);
}

DecodedSequence decode_tile_messages(const std::vector<Bytes>& messages, std::uint32_t w, std::uint32_t h,
                                     const Rgba* previous) {
    TempDir dir;
    std::string canvas_in = "-";
    if (previous) {
        write_file(dir / "prev.rgba", previous->pixels);
        canvas_in = (dir / "prev.rgba").string();
    }
    std::string cmd = std::string(python()) + " '" + test_script("vexo_decode.py") + "' tiles " + std::to_string(w) +
                      " " + std::to_string(h) + " '" + canvas_in + "'";
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const auto f = dir / ("msg" + std::to_string(i) + ".bin");
        write_file(f, messages[i]);
        cmd += " '" + f.string() + "'";
    }
    cmd += " '" + (dir / "out.rgba").string() + "'";
    const CommandResult r = run_command(cmd, dir);
    DecodedSequence d;
    d.ok = r.status == 0;
    d.error = r.err;
    if (!d.ok) return d;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) d.infos.push_back(boost::json::parse(line).as_object());
    d.canvas = Rgba{w, h, read_file(dir / "out.rgba")};
    return d;
}

std::vector<std::pair<std::uint64_t, int>> decoded_modes(const Decoded& d) { return decoded_modes(d.info); }

std::vector<std::pair<std::uint64_t, int>> decoded_modes(const boost::json::object& info) {
    std::vector<std::pair<std::uint64_t, int>> out;
    if (!info.contains("tiles")) return out;
    for (const auto& t : info.at("tiles").as_array()) {
        const auto& pair = t.as_array();
        out.emplace_back(static_cast<std::uint64_t>(pair[0].as_int64()), static_cast<int>(pair[1].as_int64()));
    }
    return out;
}

}  // namespace zanur::codec::testing
