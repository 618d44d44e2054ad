// The shared temporary folder of the tests, and reading and writing whole files.
#pragma once

#include <filesystem>
#include <string>

#include "fixtures/temp_dir.hpp"

namespace zanur::testing {

using TempDir = ::zanur::test::TempDir;

using ::zanur::test::read_file;
void write_file(const std::filesystem::path& p, const std::string& bytes);

}  // namespace zanur::testing
