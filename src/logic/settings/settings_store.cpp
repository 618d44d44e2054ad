#include "logic/settings/settings_store.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "common/durable_file.hpp"
#include "common/log.hpp"
#include "logic/json_text/json_text.hpp"

namespace zanur::settings {
namespace {

// Reads a whole file; nothing with errno set on failure.
std::optional<std::string> read_file(const std::filesystem::path& path, int& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return std::nullopt;
    }
    std::string out;
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

std::optional<Entries> parse_entries(const std::string& bytes) {
    boost::json::parse_options options;
    // Nesting inside ignored members must not turn a valid file into a "corrupt" one.
    options.max_depth = 10000;
    boost::system::error_code ec;
    boost::json::value v = boost::json::parse(bytes, ec, {}, options);
    if (ec || !v.is_object()) return std::nullopt;
    Entries entries;
    for (const auto& member : v.as_object()) {
        if (!member.value().is_string()) continue;
        const auto& s = member.value().get_string();
        entries.insert_or_assign(std::string(member.key()), std::string(s.data(), s.size()));
    }
    return entries;
}

std::optional<std::filesystem::path> absolute_env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0' || *v != '/') return std::nullopt;
    return std::filesystem::path(v);
}

}  // namespace

FileSettingsStore::FileSettingsStore(std::filesystem::path path, Entries entries)
    : path_(std::move(path)), entries_(std::move(entries)) {}

Result<std::shared_ptr<FileSettingsStore>, std::string> FileSettingsStore::open(std::filesystem::path path) {
    int error = 0;
    auto bytes = read_file(path, error);
    Entries entries;
    if (!bytes) {
        if (error != ENOENT && error != ENOTDIR) return err(durable_file::error_text(error));
    } else if (auto parsed = parse_entries(*bytes)) {
        entries = std::move(*parsed);
    } else {
        // Keep the unreadable file for inspection rather than overwriting it at the next save.
        auto aside = path;
        aside += ".corrupt";
        (void)::rename(path.c_str(), aside.c_str());
    }
    return std::shared_ptr<FileSettingsStore>(new FileSettingsStore(std::move(path), std::move(entries)));
}

std::optional<std::string> FileSettingsStore::get(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

StoreResult FileSettingsStore::set(std::string_view key, std::string_view value) {
    std::lock_guard lock(mutex_);
    Entries copy = entries_;
    copy.insert_or_assign(std::string(key), std::string(value));
    const std::string text = serialize_entries(copy);
    if (auto r = durable_file::create_private_dirs(path_.parent_path()); !r) return r;
    auto tmp = path_;
    tmp += ".tmp" + std::to_string(::getpid());
    if (auto r = durable_file::replace_file(path_, tmp, text); !r) return r;
    entries_ = std::move(copy);
    return {};
}

std::optional<std::string> MemorySettingsStore::get(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

StoreResult MemorySettingsStore::set(std::string_view key, std::string_view value) {
    std::lock_guard lock(mutex_);
    entries_.insert_or_assign(std::string(key), std::string(value));
    return {};
}

std::string serialize_entries(const Entries& entries) {
    std::string out = "{\n";
    bool first = true;
    for (const auto& [key, value] : entries) {
        if (!first) out += ",\n";
        first = false;
        out += "  ";
        json_text::append_string(out, key);
        out += ": ";
        json_text::append_string(out, value);
    }
    out += "\n}";
    return out;
}

std::optional<std::filesystem::path> app_data_dir() {
    if (auto config = absolute_env("XDG_CONFIG_HOME")) return *config / "Zanur Support";
    if (auto home = absolute_env("HOME")) return *home / ".config" / "Zanur Support";
    return std::nullopt;
}

Result<std::shared_ptr<FileSettingsStore>, std::string> open_store() {
    auto dir = app_data_dir();
    if (!dir) return err(std::string("dossier personnel introuvable"));
    return FileSettingsStore::open(*dir / "settings.json");
}

StoreError::StoreError(std::string_view error_text)
    : text_(log::in_language("stockage indisponible : ", "storage unavailable: ")) {
    text_ += error_text;
}

std::string_view display_text(const StoreError& e) { return e.text(); }

}  // namespace zanur::settings
