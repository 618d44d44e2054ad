// Runs an outside reference tool (Python, the OpenSSL command line) with input bytes and a time
// limit, for checking our output against an independent implementation.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace zanur::test {

struct ToolResult {
    int exit_code = -1;  // -1 when the tool did not end by itself within the limit
    std::string out;
    std::string err;
};

// Starts argv[0] (an absolute path) with the other arguments, writes `input` to its standard
// input, and collects its outputs. The process is killed when `limit` passes.
ToolResult run_tool(const std::vector<std::string>& argv, const std::string& input = {},
                    std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace zanur::test
