#include "host/controller_report.hpp"

#include <fstream>
#include <iterator>

#include <boost/json/parse.hpp>

#include "fixtures/child_process.hpp"

namespace zanur::test {

boost::json::object controller_report(std::vector<std::string> args, std::chrono::seconds limit) {
    const std::string text = xtest::run_program(std::move(args), limit);
    boost::system::error_code ec;
    auto v = boost::json::parse(text, ec);
    if (ec || !v.is_object()) return boost::json::object{{"unparsed", text}};
    return v.as_object();
}

std::vector<std::string> decode_h264(const std::filesystem::path& stream, const std::filesystem::path& scratch,
                                     int width, int height) {
    const std::filesystem::path raw = scratch / (stream.stem().string() + ".rgb");
    xtest::run_program({"/usr/bin/ffmpeg", "-v", "error", "-y", "-i", stream.string(), "-f", "rawvideo", "-pix_fmt",
                        "rgb24", raw.string()},
                       std::chrono::seconds(60));
    std::ifstream in(raw, std::ios::binary);
    const std::string all{std::istreambuf_iterator<char>(in), {}};
    const std::size_t size = std::size_t(width) * height * 3;
    std::vector<std::string> pictures;
    for (std::size_t at = 0; at + size <= all.size(); at += size) pictures.push_back(all.substr(at, size));
    return pictures;
}

}  // namespace zanur::test
