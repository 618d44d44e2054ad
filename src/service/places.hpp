// Where the service keeps its program and its data. On this system the program folder
// stands for the machine's program files folder and the data folder for its common
// application data; tests give folders of their own.
#pragma once

#include <filesystem>
#include <string_view>

namespace zanur::service {

inline constexpr std::string_view install_folder_name = "Zanur Support";
inline constexpr std::string_view installed_program_name = "ZanurSupport.exe";
inline constexpr std::string_view data_folder_name = "Zanur";
inline constexpr std::string_view log_file_name = "support-svc.log";

struct Places {
    std::filesystem::path program_files = "/opt";
    std::filesystem::path program_data = "/var/lib";
};

// The fixed install path: program files, "Zanur Support", "ZanurSupport.exe".
std::filesystem::path expected_install_path(const Places& places);

}  // namespace zanur::service
