// Reading what the independent Python controller reports after a run against a test host, and
// the H.264 stream it wrote, decoded by ffmpeg.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

namespace zanur::test {

// Runs the controller command `args` (see controller_command) and returns its JSON report, or
// {"unparsed": what it printed} when that is no JSON object.
boost::json::object controller_report(std::vector<std::string> args,
                                      std::chrono::seconds limit = std::chrono::seconds(90));

// Every picture of an H.264 stream as packed RGB (`width` × `height`), decoded into `scratch`.
std::vector<std::string> decode_h264(const std::filesystem::path& stream, const std::filesystem::path& scratch,
                                     int width, int height);

}  // namespace zanur::test
