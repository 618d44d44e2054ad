// Helpers of the video tests: writing a PNG, running ffmpeg and ffprobe, and a scratch folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zanur::video_encode::testing {

// An 8-bit RGBA PNG of width × height pixels (rows without gaps).
std::vector<std::uint8_t> png_rgba(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height);

void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// Runs a shell command line (standard error joined to standard output), bounded to 60 s.
std::string shell(const std::string& command_line);
std::string quote(const std::filesystem::path& path);

// A fresh folder under the build tree, named after the running test.
std::filesystem::path scratch_folder();

}  // namespace zanur::video_encode::testing
