// Status codes of the media layer: negative values are failures. The values follow the
// Windows status codes that callers of a media-transform interface expect.
#pragma once

#include <cstdint>

namespace zanur::video_encode::media {

using Status = std::int32_t;

constexpr Status code(std::uint32_t bits) { return static_cast<Status>(bits); }

inline constexpr Status s_ok = 0;
inline constexpr Status e_notimpl = code(0x80004001);
inline constexpr Status e_nointerface = code(0x80004002);
inline constexpr Status e_pointer = code(0x80004003);
inline constexpr Status e_fail = code(0x80004005);
inline constexpr Status e_unexpected = code(0x8000FFFF);
inline constexpr Status e_outofmemory = code(0x8007000E);
inline constexpr Status e_invalidarg = code(0x80070057);
inline constexpr Status mf_e_invalidstreamnumber = code(0xC00D36B3);
inline constexpr Status mf_e_invalidmediatype = code(0xC00D36B4);
inline constexpr Status mf_e_notaccepting = code(0xC00D36B5);
inline constexpr Status mf_e_no_more_types = code(0xC00D36B9);
inline constexpr Status mf_e_invalid_stream_data = code(0xC00D36CB);
inline constexpr Status mf_e_buffertoosmall = code(0xC00D36B1);
inline constexpr Status mf_e_multiple_begin = code(0xC00D36DC);
inline constexpr Status mf_e_shutdown = code(0xC00D3E85);
inline constexpr Status mf_e_sampleallocator_empty = code(0xC00D4A3E);
inline constexpr Status mf_e_transform_stream_change = code(0xC00D6D61);
inline constexpr Status mf_e_transform_need_more_input = code(0xC00D6D72);
inline constexpr Status mf_e_unsupported_d3d_type = code(0xC00D6D76);

constexpr bool failed(Status s) { return s < 0; }

}  // namespace zanur::video_encode::media
