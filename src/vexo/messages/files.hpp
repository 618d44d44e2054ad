// File-transfer messages: the controller's requests (codes 64 to 69) and the host's
// replies (72, JSON) and read data (73, binary).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "vexo/error.hpp"
#include "vexo/messages/json.hpp"

namespace zanur::vexo::messages::files {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint64_t max_file_offset = 2'147'483'647;
inline constexpr std::uint32_t max_read_length = 131'072;

namespace request {
struct List {
    std::uint32_t id;
    std::string path;
    friend bool operator==(const List&, const List&) = default;
};
struct Read {
    std::uint32_t id;
    std::string path;
    std::uint64_t offset;   // 0..2147483647
    std::uint32_t length;   // 1..131072
    friend bool operator==(const Read&, const Read&) = default;
};
struct Write {
    std::uint32_t id;
    std::string path;
    std::uint64_t size;   // 0..2147483647
    bool overwrite;
    std::optional<std::uint64_t> resume_from;
    friend bool operator==(const Write&, const Write&) = default;
};
struct WriteEnd {
    std::uint32_t id;
    friend bool operator==(const WriteEnd&, const WriteEnd&) = default;
};
enum class FileOp : std::uint8_t { Mkdir, Rename, Delete };
struct Op {
    std::uint32_t id;
    std::string path;       // the folder
    std::string name;       // the entry inside it
    FileOp op;
    std::string new_name;   // for Rename only
    friend bool operator==(const Op&, const Op&) = default;
};
}  // namespace request

using FileRequest = std::variant<request::List, request::Read, request::Write, request::WriteEnd, request::Op>;

enum class FileErrorCode : std::uint8_t {
    NotFound = 0,
    AlreadyExists = 1,
    InvalidPath = 2,
    Denied = 3,
    Disabled = 4,
    TooLarge = 5,
    Busy = 6,
    BadRequest = 7,
    Io = 8,
    Quota = 9,
};
std::string_view wire_text(FileErrorCode code);

struct FileEntry {
    std::string name;
    bool is_dir = false;
    std::uint64_t size = 0;
    std::int64_t modified_ms = 0;
};

struct ListingExtras {
    std::optional<std::string> root;
    std::optional<std::string> sep;
    bool drives = false;
    std::optional<std::string> home;
    std::optional<std::uint64_t> max_file;
};

// A JSON request (codes 64, 65, 66, 68, 69); paths and names are not checked here.
Result<FileRequest, VexoError> decode_request(std::uint8_t code, std::span<const std::uint8_t> body);

struct WriteData {
    std::uint32_t id;
    std::span<const std::uint8_t> data;   // a view into the body
};
Result<WriteData, VexoError> decode_write_data(std::span<const std::uint8_t> body);

Result<Bytes, VexoError> encode_ok(std::uint32_t id);
Result<Bytes, VexoError> encode_error(std::uint32_t id, FileErrorCode code);
Result<Bytes, VexoError> encode_written(std::uint32_t id, std::uint64_t count);
Result<Bytes, VexoError> encode_resume_at(std::uint32_t id, std::uint64_t offset);
Result<Bytes, VexoError> encode_listing(std::uint32_t id, std::span<const FileEntry> entries, bool more,
                                        const ListingExtras& extras);
Result<Bytes, VexoError> encode_read_data(std::uint32_t id, std::uint64_t offset, std::span<const std::uint8_t> data);

}  // namespace zanur::vexo::messages::files
