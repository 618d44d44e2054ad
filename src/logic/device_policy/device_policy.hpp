// The checks between what a controller sends and the host's disk and clipboard: safe local
// file names, dangerous extensions, incoming file sizes and clipboard crossings.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace zanur::device_policy {

struct IncomingFilePolicy {
    std::int64_t max_file_size = 0;
    std::uint64_t max_name_length = 200;  // Unicode scalar values
};

struct SanitizedName {
    std::string name;
    bool dangerous = false;
    bool rejected = false;
    bool operator==(const SanitizedName&) const = default;
};

enum class FileCheckError : std::uint8_t { FilesDisabled = 1, TooLarge = 2, NegativeSize = 3, BadName = 4 };

struct CheckedFile {
    std::string name;
    bool dangerous = false;
};

struct ClipboardPolicy {
    bool allow_send = false;
    bool allow_receive = false;
    bool filter_sensitive = false;
};

struct ClipboardContent {
    std::string text;
    std::set<std::string> formats;
    bool sensitive = false;
};

inline constexpr std::size_t max_kept_extension = 16;  // the full stop included

// A name never holds a removed or forbidden character, a folder separator, a reserved device
// name as its stem, or a trailing full stop or space, and never exceeds the length limit;
// `rejected` says the caller must not use it.
SanitizedName sanitize_file_name(const IncomingFilePolicy& policy, std::string_view name);

Result<CheckedFile, FileCheckError> check_incoming_file(const IncomingFilePolicy& policy, std::string_view name,
                                                        std::int64_t size, bool files_allowed);

// Whether the name ends in "." followed by one of the extensions (lower case, no dot).
bool has_blocked_extension(const std::vector<std::string>& extensions, std::string_view name);

// Each of < > : " | ? * becomes "_".
std::string replace_forbidden_chars(std::string_view name);

bool clipboard_send_allowed(const ClipboardPolicy& policy, const ClipboardContent& content);
bool clipboard_receive_allowed(const ClipboardPolicy& policy, const ClipboardContent& content);

// Whether the upper-cased stem of a name is a reserved device name (CON, COM1, LPT¹...).
bool is_reserved_name(std::string_view name);

}  // namespace zanur::device_policy
