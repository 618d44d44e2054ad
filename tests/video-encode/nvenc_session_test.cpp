// The session layer over the hardware encoder's driver, against an in-process fake driver.
#include <gtest/gtest.h>

#include "video-encode/fake_nvenc_support.hpp"
#include "video-encode/nvenc/session.hpp"

namespace zanur::video_encode::nvenc {
namespace {

using testing::fake_create_instance;
using testing::fake_max_version;
using testing::FakeNvencDriver;

TEST(NvencSession, LoadRefusesOldOrIncompleteDrivers) {
    struct Case {
        const char* name;
        void (*arrange)(FakeNvencDriver&);
        int expected;
    };
    const Case cases[] = {
        {"API 11.1", [](FakeNvencDriver&) {}, 0},
        {"API 11.0", [](FakeNvencDriver& f) { f.max_version = 0xB0; }, -2},
        {"no reconfiguration entry", [](FakeNvencDriver& f) { f.omit_reconfigure = true; }, -3},
        {"version query fails", [](FakeNvencDriver& f) { f.max_version_status = 4; }, -1004},
        {"instance refused", [](FakeNvencDriver& f) { f.create_status = 15; }, -1015},
    };
    for (const Case& c : cases) {
        FakeNvencDriver fake;
        c.arrange(fake);
        Api api;
        EXPECT_EQ(api.load(fake_create_instance, fake_max_version), c.expected) << c.name;
        EXPECT_EQ(api.loaded(), c.expected == 0) << c.name;
    }
    Api api;
    EXPECT_EQ(api.load(nullptr, fake_max_version), -1);
}

TEST(NvencSession, SecondLoadKeepsTheFirstTable) {
    FakeNvencDriver fake;
    Api api;
    ASSERT_EQ(api.load(fake_create_instance, fake_max_version), 0);
    const auto first = api.functions().open_encode_session_ex;
    fake.omit_reconfigure = true;  // a different, broken table is refused and changes nothing
    EXPECT_EQ(api.load(fake_create_instance, fake_max_version), -3);
    fake.omit_reconfigure = false;
    EXPECT_EQ(api.load(fake_create_instance, fake_max_version), 0);
    EXPECT_EQ(api.functions().open_encode_session_ex, first);
    EXPECT_NE(api.functions().reconfigure_encoder, nullptr);
}

struct Loaded {
    FakeNvencDriver fake;
    Api api;
    int device = 0;
    Loaded() { EXPECT_EQ(api.load(fake_create_instance, fake_max_version), 0); }
};

TEST(NvencSession, OpensLowLatency444WithTwoFramesOfBuffer) {
    Loaded d;
    int code = 5;
    NvencSession* s = open_session(d.api, &d.device, 1920, 1080, 60, 20'000'000, code);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(code, 0);
    const Config& c = d.fake.config;
    EXPECT_EQ(c.rc.vbv_buffer_size, 666'666u);
    EXPECT_EQ(c.rc.vbv_initial_delay, 666'666u);
    EXPECT_EQ(c.rc.rate_control_mode, rc_cbr);
    EXPECT_EQ(c.rc.average_bitrate, 20'000'000u);
    EXPECT_EQ(c.hevc.chroma_format_idc, 3u);
    EXPECT_EQ(c.gop_length, infinite_gop);
    EXPECT_EQ(c.hevc.level, 0u);
    EXPECT_EQ(c.rc.const_qp, 30u);  // a preset value the session does not touch
    EXPECT_TRUE(c.profile_guid == hevc_profile_frext_guid);
    EXPECT_EQ(d.fake.init.buffer_format, buffer_format_yuv444);
    EXPECT_EQ(d.fake.init.frame_rate_num, 60u);
    EXPECT_EQ(d.fake.init.max_encode_width, 1920u);
    close_session(s);
}

TEST(NvencSession, FailedOpeningDestroysWhatWasMade) {
    struct Case {
        const char* name;
        void (*arrange)(FakeNvencDriver&);
        std::vector<const char*> destroyed;
    };
    const Case cases[] = {
        {"open refused with a handle", [](FakeNvencDriver& f) { f.open_status = 3, f.handle_beside_open_failure = true; },
         {"destroy_encoder"}},
        {"open refused", [](FakeNvencDriver& f) { f.open_status = 3; }, {}},
        {"initialise refused", [](FakeNvencDriver& f) { f.init_status = 3; }, {"destroy_encoder"}},
        {"no bitstream buffer", [](FakeNvencDriver& f) { f.bitstream_status = 3; },
         {"destroy_input", "destroy_encoder"}},
    };
    for (const Case& c : cases) {
        Loaded d;
        c.arrange(d.fake);
        int code = 0;
        EXPECT_EQ(open_session(d.api, &d.device, 64, 64, 30, 1'000'000, code), nullptr) << c.name;
        EXPECT_EQ(code, -1003) << c.name;
        std::vector<std::string> destroyed;
        for (const auto& call : d.fake.calls)
            if (call.starts_with("destroy")) destroyed.push_back(call);
        EXPECT_EQ(destroyed, std::vector<std::string>(c.destroyed.begin(), c.destroyed.end())) << c.name;
    }
    Loaded d;
    int code = 0;
    EXPECT_EQ(open_session(d.api, &d.device, 64, 0, 30, 1'000'000, code), nullptr);
    EXPECT_EQ(code, -1);
    EXPECT_TRUE(d.fake.calls.empty());
    Api unloaded;
    EXPECT_EQ(open_session(unloaded, &d.device, 64, 64, 30, 1'000'000, code), nullptr);
    EXPECT_EQ(code, -1);
}

TEST(NvencSession, EncodeCopiesPlanesAtTheDriversPitch) {
    Loaded d;
    d.fake.pitch_extra = 16;
    int code = 0;
    NvencSession* s = open_session(d.api, &d.device, 4, 2, 30, 1'000'000, code);
    ASSERT_NE(s, nullptr);
    // Source rows 6 bytes apart; only the first 4 bytes of each row belong to the picture.
    const std::vector<std::uint8_t> y{1, 2, 3, 4, 99, 99, 5, 6, 7, 8, 99, 99};
    const std::vector<std::uint8_t> cb{11, 12, 13, 14, 99, 99, 15, 16, 17, 18, 99, 99};
    const std::vector<std::uint8_t> cr{21, 22, 23, 24, 99, 99, 25, 26, 27, 28, 99, 99};
    const std::uint8_t* data = nullptr;
    std::uint64_t size = 0;
    int key = 7;
    EXPECT_EQ(encode_picture(s, y.data(), cb.data(), cr.data(), 6, 1234, 0, &data, &size, &key), 1);
    const std::size_t pitch = 20;
    for (std::size_t plane = 0; plane < 3; ++plane)
        for (std::size_t row = 0; row < 2; ++row)
            for (std::size_t x = 0; x < 4; ++x)
                EXPECT_EQ(d.fake.input[plane * pitch * 2 + row * pitch + x], std::uint8_t(plane * 10 + row * 4 + x + 1));
    EXPECT_EQ(d.fake.input[4], 0);  // the pitch's padding is left alone
    EXPECT_EQ(d.fake.pic.input_pitch, pitch);
    EXPECT_EQ(d.fake.pic.input_timestamp, 1234u);
    EXPECT_EQ(d.fake.pic.encode_pic_flags, 0u);
    EXPECT_EQ(std::vector<std::uint8_t>(data, data + size), d.fake.output);
    EXPECT_EQ(key, 0);
    close_session(s);
}

TEST(NvencSession, ForcedIdrAndHeldBackPictures) {
    Loaded d;
    int code = 0;
    NvencSession* s = open_session(d.api, &d.device, 4, 2, 30, 1'000'000, code);
    ASSERT_NE(s, nullptr);
    const std::vector<std::uint8_t> plane(8, 0);
    const std::uint8_t* data = nullptr;
    std::uint64_t size = 0;
    int key = 0;

    d.fake.output_picture_type = pic_type_idr;
    EXPECT_EQ(encode_picture(s, plane.data(), plane.data(), plane.data(), 4, 0, 1, &data, &size, &key), 1);
    EXPECT_EQ(d.fake.pic.encode_pic_flags, 6u);
    EXPECT_EQ(d.fake.pic.frame_idx, 0u);
    EXPECT_EQ(key, 1);

    d.fake.encode_status = status_need_more_input;
    EXPECT_EQ(encode_picture(s, plane.data(), plane.data(), plane.data(), 4, 1, 0, &data, &size, &key), 0);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(d.fake.pic.frame_idx, 1u);

    d.fake.encode_status = status_generic;
    EXPECT_EQ(encode_picture(s, plane.data(), plane.data(), plane.data(), 4, 2, 0, &data, &size, &key), -1020);

    const int locks = d.fake.count("lock_input");
    EXPECT_EQ(encode_picture(s, plane.data(), plane.data(), plane.data(), 3, 3, 0, &data, &size, &key), -1);
    EXPECT_EQ(d.fake.count("lock_input"), locks);  // refused before the input buffer is touched
    close_session(s);
}

TEST(NvencSession, RefusedReconfigurationKeepsTheLastGoodOne) {
    Loaded d;
    int code = 0;
    NvencSession* s = open_session(d.api, &d.device, 64, 64, 30, 3'000'000, code);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(reconfigure(s, 1'200'000, 60), 0);
    EXPECT_EQ(d.fake.reconfigure.re_init_encode_params.frame_rate_num, 60u);
    EXPECT_EQ(d.fake.reconfigured.rc.vbv_buffer_size, 40'000u);
    EXPECT_EQ(d.fake.reconfigure.reset_encoder, 0u);

    d.fake.reconfigure_status = status_invalid_param;
    EXPECT_EQ(reconfigure(s, 9'000'000, 15), -1008);
    EXPECT_EQ(s->config.rc.average_bitrate, 1'200'000u);
    EXPECT_EQ(s->config.rc.max_bitrate, 1'200'000u);
    EXPECT_EQ(s->config.rc.vbv_buffer_size, 40'000u);
    EXPECT_EQ(s->init.frame_rate_num, 60u);
    EXPECT_EQ(reconfigure(s, 0, 30), -1);
    close_session(s);
}

TEST(NvencSession, CloseDestroysOnlyWhatExists) {
    Loaded d;
    int code = 0;
    NvencSession* s = open_session(d.api, &d.device, 64, 64, 30, 3'000'000, code);
    ASSERT_NE(s, nullptr);
    s->bitstream_buffer = nullptr;  // as if it had never been made
    close_session(s);
    EXPECT_EQ(d.fake.count("destroy_input"), 1);
    EXPECT_EQ(d.fake.count("destroy_bitstream"), 0);
    EXPECT_EQ(d.fake.count("destroy_encoder"), 1);
    close_session(nullptr);
}

TEST(NvencSession, CapabilitiesNeedHevcAmongTheCodecs) {
    {
        Loaded d;
        NvencCaps caps;
        EXPECT_EQ(probe_caps(d.api, &d.device, caps), 0);
        EXPECT_EQ(caps.hevc, 1u);
        EXPECT_EQ(caps.yuv444_encode, 1u);
        EXPECT_EQ(caps.yuv444_input, 1u);
        EXPECT_EQ(caps.width_max, 4096u);
        EXPECT_EQ(d.fake.count("destroy_encoder"), 1);
    }
    {
        Loaded d;
        d.fake.guids = {preset_p3_guid};  // some other codec only
        d.fake.input_formats = {1};
        NvencCaps caps;
        EXPECT_EQ(probe_caps(d.api, &d.device, caps), 0);
        EXPECT_EQ(caps.hevc, 0u);
        EXPECT_EQ(caps.width_max, 0u);  // not asked without HEVC
    }
    {
        Loaded d;
        d.fake.open_status = 2;
        NvencCaps caps;
        EXPECT_EQ(probe_caps(d.api, &d.device, caps), -1002);
    }
}

}  // namespace
}  // namespace zanur::video_encode::nvenc
