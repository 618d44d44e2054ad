#include "logic/temp_dir.hpp"

#include <fstream>

namespace zanur::testing {

void write_file(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace zanur::testing
