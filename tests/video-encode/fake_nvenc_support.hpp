// An in-process driver for the hardware encoder's session layer: it records what it is asked
// and answers as told. One fake is current at a time (the driver interface has no context
// pointer for the entry points).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "video-encode/nvenc/driver_api.hpp"

namespace zanur::video_encode::testing {

struct FakeNvencDriver {
    // Answers.
    std::uint32_t max_version = 0xB1;
    nvenc::Status max_version_status = 0, create_status = 0;
    bool omit_reconfigure = false;
    nvenc::Status open_status = 0, preset_status = 0, init_status = 0, input_status = 0, bitstream_status = 0;
    nvenc::Status encode_status = 0, reconfigure_status = 0;
    bool handle_beside_open_failure = false;
    std::uint32_t pitch_extra = 0;  // the input buffer's pitch is width + this
    std::vector<std::uint8_t> output{0, 0, 0, 1, 0x26, 0x01, 0xAF};
    std::uint32_t output_picture_type = nvenc::pic_type_p;
    std::vector<nvenc::Guid> guids{nvenc::codec_hevc_guid};
    std::vector<std::uint32_t> input_formats{nvenc::buffer_format_yuv444};
    std::int32_t yuv444 = 1, width_max = 4096, height_max = 2304;

    // Records.
    std::vector<std::string> calls;
    nvenc::InitializeParams init{};
    nvenc::Config config{};
    nvenc::PicParams pic{};
    nvenc::ReconfigureParams reconfigure{};
    nvenc::Config reconfigured{};
    std::vector<std::uint8_t> input;  // the locked input buffer
    std::uint32_t width = 0, height = 0;

    FakeNvencDriver();
    ~FakeNvencDriver();
    std::uint32_t pitch() const { return width + pitch_extra; }
    int count(const std::string& call) const;
};

nvenc::Status fake_max_version(std::uint32_t* version);
nvenc::Status fake_create_instance(nvenc::FunctionList* list);

}  // namespace zanur::video_encode::testing
