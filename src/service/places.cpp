#include "service/places.hpp"

namespace zanur::service {

std::filesystem::path expected_install_path(const Places& places) {
    return places.program_files / install_folder_name / installed_program_name;
}

}  // namespace zanur::service
