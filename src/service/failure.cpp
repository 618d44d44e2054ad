#include "service/failure.hpp"

#include <cstring>

namespace zanur::service {

std::string io_error_text(int error_number) {
    return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

}  // namespace zanur::service
