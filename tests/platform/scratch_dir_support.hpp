// A private folder for one test (the shared temporary folder of the tests), and the data
// folder the platform's objects use.
#pragma once

#include <filesystem>

#include "fixtures/temp_dir.hpp"

namespace zanur::ptest {

using ScratchDir = ::zanur::test::TempDir;

// Points XDG_DATA_HOME at `folder` for the rest of this test process.
void use_data_home(const std::filesystem::path& folder);

}  // namespace zanur::ptest
