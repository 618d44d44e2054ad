// The thin layer over the hardware HEVC encoder's driver: the driver's function table, a
// low-latency HEVC 4:4:4 session (Range Extensions, constant bitrate, endless GOP, no
// B-frames) that encodes one planar picture per call and returns its access unit at once,
// rate changes, and the capability query. Every call answers with a small result code:
// 0 success, 1 a picture was returned (encode_picture), -1 bad argument, table not loaded or
// buffer problem, -2 driver interface older than 11.1, -3 incomplete function table,
// -1000 − status for a failing driver call. Nothing here logs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "video-encode/nvenc/driver_api.hpp"

namespace zanur::video_encode::nvenc {

inline constexpr int result_ok = 0;
inline constexpr int result_picture = 1;
inline constexpr int result_bad = -1;
inline constexpr int result_old_driver = -2;
inline constexpr int result_incomplete_table = -3;
// -1000 − status.
inline constexpr int status_result(Status status) { return -1000 - status; }

// The driver's function table: loaded once, kept while the process runs.
class Api {
public:
    // 0 when the table is ready (a second load keeps the first table), else a negative code.
    int load(CreateInstanceFn create_instance, MaxSupportedVersionFn max_supported_version);
    bool loaded() const { return loaded_; }
    const FunctionList& functions() const { return list_; }

private:
    FunctionList list_{};
    bool loaded_ = false;
};

// One open session; made by open_session, freed by close_session.
struct NvencSession {
    const Api* api = nullptr;
    void* encoder = nullptr;
    void* input_buffer = nullptr;
    void* bitstream_buffer = nullptr;
    InitializeParams init{};
    Config config{};
    std::int32_t width = 0, height = 0;
    std::uint32_t frame_counter = 0;
    std::vector<std::uint8_t> output;  // grows, never shrinks
};

struct NvencCaps {
    std::uint32_t hevc = 0;
    std::uint32_t yuv444_encode = 0;
    std::uint32_t yuv444_input = 0;
    std::uint32_t width_max = 0;
    std::uint32_t height_max = 0;
    std::uint32_t dyn_bitrate_change = 0;
};

// Two frames' worth of bits at this rate: bitrate × 2 ÷ fps.
std::uint32_t vbv_bits(std::uint32_t bitrate, std::uint32_t fps);

// The preset's configuration changed into the session's low-latency 4:4:4 configuration.
Config session_config(const Config& preset, std::uint32_t bitrate, std::uint32_t fps);

// Null with `code` set when the session cannot be opened; `device` is the graphics device.
NvencSession* open_session(const Api& api, void* device, std::int32_t width, std::int32_t height, std::int32_t fps,
                           std::uint32_t bitrate, int& code);

// Encodes the three planes (rows `stride` bytes apart, width bytes each). On 1, `data` and
// `size` hold the access unit until the next call on the session.
int encode_picture(NvencSession* session, const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr,
                   std::uint64_t stride, std::uint64_t timestamp, int force_idr, const std::uint8_t** data,
                   std::uint64_t* size, int* keyframe);

// A refused change keeps the last good configuration.
int reconfigure(NvencSession* session, std::uint32_t bitrate, std::int32_t fps);

void close_session(NvencSession* session);

int probe_caps(const Api& api, void* device, NvencCaps& caps);

// Copies `rows` rows of `row_bytes` bytes between buffers with their own pitches.
void copy_rows(std::uint8_t* destination, std::size_t destination_pitch, const std::uint8_t* source,
               std::size_t source_stride, std::size_t row_bytes, std::size_t rows);

}  // namespace zanur::video_encode::nvenc
