// What the service keeps running: the host program and its extra arguments.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zanur::service {

struct ChildProgram {
    std::filesystem::path program;
    std::vector<std::string> args;

    bool operator==(const ChildProgram&) const = default;
};

}  // namespace zanur::service
