// The shared temporary folder of the tests, and reading and writing whole files.
#pragma once

#include <filesystem>
#include <string>

#include "fixtures/temp_dir.hpp"

namespace zanur::testing {

using TempDir = ::zanur::test::TempDir;

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& bytes);

}  // namespace zanur::testing
