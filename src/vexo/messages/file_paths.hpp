// Path and name rules of the file protocol: what a controller may name before the host's
// file worker touches the disk. Paths are "/"-separated, absolute, optionally starting
// with a drive; names that the system would treat specially or ambiguously are refused.
#pragma once

#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "vexo/error.hpp"

namespace zanur::vexo::messages::files {

inline constexpr std::size_t max_path_bytes = 1024;
inline constexpr std::size_t max_path_segments = 32;
inline constexpr std::size_t max_segment_bytes = 255;
inline constexpr std::string_view UPLOAD_TEMP_PREFIX = ".zanur-upload-";

// The segments of an absolute path (views into `path`; empty for "/"), or InvalidPath.
// With `drives_allowed`, a first segment of an ASCII letter and ":" is a drive.
Result<std::vector<std::string_view>, VexoError> check_path(std::string_view path, bool drives_allowed);

// One entry name: not empty, "." or "..", no forbidden or invisible character, no space at
// either end or dot at the end, no device name, not an upload temporary, under 256 bytes.
Result<void, VexoError> check_segment(std::string_view name);
bool is_valid_segment(std::string_view name);

// The host's own upload temporaries, whatever their case.
bool is_upload_temp_name(std::string_view name);

}  // namespace zanur::vexo::messages::files
