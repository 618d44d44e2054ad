// Moving an entry of a folder back end to a trash: the desktop's trash, a trash folder laid
// out like the freedesktop.org trash, or none; when no trash takes it, it is deleted for good
// and a log line says so.
#pragma once

#include <filesystem>
#include <string>

#include "host/files/backend.hpp"

namespace zanur::host::files {

struct TrashMode {
    enum class Kind { System, Folder, Disabled };
    Kind kind = Kind::System;
    std::filesystem::path folder;  // for Folder: the trash folder (with "files" and "info")

    static TrashMode system() { return {}; }
    static TrashMode in_folder(std::filesystem::path p) { return {Kind::Folder, std::move(p)}; }
    static TrashMode disabled() { return {Kind::Disabled, {}}; }
};

// The move-to-trash operation of a folder back end on `root`.
FileStatus move_to_trash(const std::filesystem::path& root, const TrashMode& mode, Segments path);

namespace trash {

// Accepts an existing folder that is not a link, else creates it with its parents; the
// failure's text otherwise.
Result<void, std::string> ensure_folder(const std::filesystem::path& path);

// Moves `item` into the trash folder `trash_dir`; the failure's text otherwise.
Result<void, std::string> move_to_folder(const std::filesystem::path& trash_dir, const std::filesystem::path& item);

// The name tried for the n-th place (n ≥ 1): "report.pdf", "report (2).pdf", "notes (2)".
std::string candidate_name(const std::string& name, unsigned n);

// The trash information file's Path value: bytes other than letters, digits and "-./_~"
// as "%XX".
std::string encode_path(std::string_view path);

}  // namespace trash

}  // namespace zanur::host::files
