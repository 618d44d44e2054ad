#include "service/service_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include "service/file_handle.hpp"
#include "service/secure_dir.hpp"

namespace zanur::service {

Outcome<std::filesystem::path> data_dir(const Places& places) {
    std::filesystem::path dir = places.program_data / data_folder_name;
    if (auto made = ensure_secure_dir(dir, data_dir_mode); !made) return fail(made.error().text);
    return dir;
}

void append_log(const Places& places, std::string_view text) {
    auto dir = data_dir(places);
    if (!dir) return;
    const std::filesystem::path file = *dir / log_file_name;
    // A link in the log's place is never followed, and a file with other names is not written.
    const int raw = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
    if (raw < 0) return;
    FileHandle fd(raw);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink > 1) return;
    if (static_cast<std::uint64_t>(st.st_size) > log_size_limit) (void)::ftruncate(fd.get(), 0);
    std::string line(text);
    line += '\n';
    (void)::write(fd.get(), line.data(), line.size());
}

std::string stamped_line(std::chrono::system_clock::time_point now, std::string_view text) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    std::string line = "[" + std::to_string(seconds > 0 ? seconds : 0) + "] ";
    line += text;
    return line;
}

}  // namespace zanur::service
