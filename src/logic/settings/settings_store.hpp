// The key/value text store behind the user's settings: a file store saved atomically as
// settings.json, and an in-memory fall-back.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace zanur::settings {

using StoreResult = Result<void, std::string>;

class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    virtual std::optional<std::string> get(std::string_view key) const = 0;
    // Stores the value under the key; on failure nothing changed and the error text says why.
    virtual StoreResult set(std::string_view key, std::string_view value) = 0;
};

using StoreHandle = std::shared_ptr<SettingsStore>;
using Entries = std::map<std::string, std::string, std::less<>>;

class FileSettingsStore final : public SettingsStore {
public:
    // Reads the file at `path` (missing file or folder: empty store). A file that is not a
    // JSON object is moved aside to `path` + ".corrupt" and the store starts empty.
    static Result<std::shared_ptr<FileSettingsStore>, std::string> open(std::filesystem::path path);

    std::optional<std::string> get(std::string_view key) const override;
    StoreResult set(std::string_view key, std::string_view value) override;

    const std::filesystem::path& path() const { return path_; }

private:
    FileSettingsStore(std::filesystem::path path, Entries entries);

    std::filesystem::path path_;
    mutable std::mutex mutex_;
    Entries entries_;
};

class MemorySettingsStore final : public SettingsStore {
public:
    std::optional<std::string> get(std::string_view key) const override;
    StoreResult set(std::string_view key, std::string_view value) override;

private:
    mutable std::mutex mutex_;
    Entries entries_;
};

// The settings file's text: one "key": "value" line per entry in byte order of the keys.
std::string serialize_entries(const Entries& entries);

// The folder "Zanur Support" in the roaming application data ($XDG_CONFIG_HOME, else
// $HOME/.config; relative values are ignored); nothing when neither is usable.
std::optional<std::filesystem::path> app_data_dir();

// Opens settings.json in app_data_dir(); the error is "dossier personnel introuvable" or the
// system's text for a file that exists but cannot be read.
Result<std::shared_ptr<FileSettingsStore>, std::string> open_store();

// The open failure as shown to the user.
class StoreError {
public:
    explicit StoreError(std::string_view error_text);
    const std::string& text() const { return text_; }

private:
    std::string text_;
};
std::string_view display_text(const StoreError& e);

}  // namespace zanur::settings
