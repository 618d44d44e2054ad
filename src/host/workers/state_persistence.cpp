#include "host/workers/state_persistence.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

#include "common/durable_file.hpp"

namespace zanur::host::workers {

std::optional<std::string> FileStatePersistence::load() {
    std::ifstream in(path_, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
}

void FileStatePersistence::save(const std::string& text) {
    std::error_code ec;
    std::filesystem::create_directories(path_.parent_path(), ec);
    (void)durable_file::replace_file_unique(path_, text);
}

void FileStatePersistence::clear() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
}

std::string virtual_display_state_name(std::string_view stem) {
    std::string name = "virtual-display-";
    for (const char c : stem) {
        if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;  // one "_" per UTF-8 character
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        name += plain ? c : '_';
    }
    return name + ".state";
}

std::optional<std::filesystem::path> virtual_display_state_path(const std::optional<std::filesystem::path>& state_dir) {
    if (!state_dir) return std::nullopt;
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.has_filename()) return std::nullopt;
    return *state_dir / virtual_display_state_name(exe.stem().string());
}

std::unique_ptr<StatePersistence> virtual_display_persistence(const std::optional<std::filesystem::path>& state_dir) {
    if (auto path = virtual_display_state_path(state_dir)) return std::make_unique<FileStatePersistence>(std::move(*path));
    return std::make_unique<MemoryStatePersistence>();
}

}  // namespace zanur::host::workers
