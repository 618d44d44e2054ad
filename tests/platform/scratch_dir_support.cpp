#include "scratch_dir_support.hpp"

#include <cstdlib>

namespace zanur::ptest {

void use_data_home(const std::filesystem::path& folder) { ::setenv("XDG_DATA_HOME", folder.c_str(), 1); }

}  // namespace zanur::ptest
