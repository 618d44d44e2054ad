// A store of one text record that must outlive the process: the virtual-display worker's
// crash record. On disk, or in memory when no folder is known.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zanur::host::workers {

class StatePersistence {
public:
    virtual ~StatePersistence() = default;
    virtual std::optional<std::string> load() = 0;
    // Errors are ignored: the record is a best effort to undo after a crash.
    virtual void save(const std::string& text) = 0;
    virtual void clear() = 0;
};

// One file; a save goes through a temporary of its own in the same folder and a rename, so
// the file always holds a whole record, also with several writers in the folder.
class FileStatePersistence final : public StatePersistence {
public:
    explicit FileStatePersistence(std::filesystem::path path) : path_(std::move(path)) {}
    std::optional<std::string> load() override;
    void save(const std::string& text) override;
    void clear() override;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

class MemoryStatePersistence final : public StatePersistence {
public:
    std::optional<std::string> load() override { return text_; }
    void save(const std::string& text) override { text_ = text; }
    void clear() override { text_.reset(); }

private:
    std::optional<std::string> text_;
};

// "virtual-display-" + the executable's stem (every character other than an ASCII letter,
// digit or "-" becomes "_") + ".state".
std::string virtual_display_state_name(std::string_view executable_stem);

// The crash record's path in `state_dir`; none without a folder or a readable executable path.
std::optional<std::filesystem::path> virtual_display_state_path(const std::optional<std::filesystem::path>& state_dir);

// A file persistence on that path, else one in memory.
std::unique_ptr<StatePersistence> virtual_display_persistence(const std::optional<std::filesystem::path>& state_dir);

}  // namespace zanur::host::workers
