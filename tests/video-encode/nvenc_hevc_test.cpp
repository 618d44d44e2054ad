// The HEVC 4:4:4 encoder, its driver load, device choice and capability probe: against the
// stand-in driver library (libx265 underneath, at small sizes) and an in-process fake driver
// where a driver fault has to be staged.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <regex>

#include "video-encode/bitstream/bitstream.hpp"
#include "video-encode/decoder_support.hpp"
#include "video-encode/desktop/scene.hpp"
#include "video-encode/fake_nvenc_support.hpp"
#include "video-encode/nal_fixture_support.hpp"
#include "video-encode/new_encoder.hpp"
#include "video-encode/nvenc_hevc/driver_load.hpp"
#include "video-encode/nvenc_hevc/encoder.hpp"
#include "video-encode/nvenc_hevc/probe.hpp"

namespace zanur::video_encode::nvenc_hevc {
namespace {

using testing::FakeNvencDriver;
using Bytes = std::vector<std::uint8_t>;

std::string variant(const char* name) { return std::string(ZANUR_NVENC_VARIANT_DIR) + "/libnvenc_variant_" + name + ".so"; }

// An opener over one NVIDIA hardware adapter.
DeviceOpener nvidia_opener() {
    return [] { return open_nvidia_device([] { return system_adapters(true); }); };
}

// The stand-in driver's table, loaded once for this test program.
const nvenc::Api& standin() {
    static nvenc::Api api;
    static const bool loaded = !load_driver_library(ZANUR_NVENC_STANDIN, api).has_value();
    EXPECT_TRUE(loaded);
    return api;
}

EncoderConfig hevc_config(std::uint32_t w, std::uint32_t h) {
    EncoderConfig c;
    c.codec = CodecId::hevc_444;
    c.chroma_444 = true;
    c.width = w;
    c.height = h;
    c.fps = 30;
    c.bitrate = 2'000'000;
    return c;
}

std::vector<unsigned> nal_types(const Bytes& au) {
    std::vector<unsigned> types;
    for (const auto& nal : bitstream::split_annexb(au))
        if (nal.length > 0) types.push_back((au[nal.start] >> 1) & 0x3F);
    return types;
}

bool has_parameter_sets(const Bytes& au) {
    const auto t = nal_types(au);
    const auto has = [&](unsigned type) { return std::find(t.begin(), t.end(), type) != t.end(); };
    return has(32) && has(33) && has(34);
}

TEST(NvencDriverLoad, RefusalsAndTheProbeLine) {
    const auto dir = testing::scratch_folder();
    const auto writable = dir / "group-writable.so";
    std::filesystem::copy_file(ZANUR_NVENC_STANDIN, writable, std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(::chmod(writable.c_str(), 0664), 0);

    const std::string absent = "pilote NVIDIA absent (nvEncodeAPI64.dll)";
    struct Case {
        std::string path;
        std::string expected;  // empty: loads
    };
    const Case cases[] = {
        {"", absent},
        {"libzanur_nvenc_standin.so", absent},  // not an absolute path
        {(dir / "missing.so").string(), absent},
        {writable.string(), absent},
        {dir.string(), absent},  // a folder
        {variant("no_entry_points"), "points d'entrée NVENC introuvables"},
        {variant("old_api"), "non pris en charge : NVENC : pilote trop ancien (API 11.1 requise)"},
        {variant("no_reconfigure"), "non pris en charge : NVENC : table de fonctions du pilote incomplète"},
        {ZANUR_NVENC_STANDIN, ""},
    };
    for (const Case& c : cases) {
        nvenc::Api api;
        const auto error = load_driver_library(c.path.empty() ? nullptr : c.path.c_str(), api);
        EXPECT_EQ(error.value_or(""), c.expected) << c.path;
        EXPECT_EQ(api.loaded(), c.expected.empty()) << c.path;
        if (!error) continue;
        const NvencProbe probe = run_nvenc_probe(&*error, nullptr, nvidia_opener());
        EXPECT_EQ(probe.detail, "NVENC HEVC 4:4:4 non annoncé : " + c.expected) << c.path;
        EXPECT_TRUE(probe.codecs.empty());
    }
}

// What the process-wide load, probe and encoder creation give for a configured library (none:
// the variable unset). Each case runs in a child process, since the load happens once per process.
TEST(NvencDriverLoad, ProcessWideOutcomeOfTheConfiguredLibrary) {
    struct Case {
        std::string path;
        std::string load_error;
    };
    const Case cases[] = {
        {"", "pilote NVIDIA absent (nvEncodeAPI64.dll)"},
        {variant("old_api"), "non pris en charge : NVENC : pilote trop ancien (API 11.1 requise)"},
        {variant("no_entry_points"), "points d'entrée NVENC introuvables"},
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Case& c : cases) {
        const auto child = [&] {
            if (c.path.empty())
                ::unsetenv(driver_variable);
            else
                ::setenv(driver_variable, c.path.c_str(), 1);
            bool same = load_nvenc_driver() == c.load_error;
            same = same && nvenc_probe().detail == "NVENC HEVC 4:4:4 non annoncé : " + c.load_error;
            same = same && nvenc_codecs().empty();
            // Creation refuses early, without the load's own message, whatever the chroma flag.
            for (bool chroma : {true, false}) {
                auto config = hevc_config(64, 64);
                config.chroma_444 = chroma;
                auto encoder = new_encoder(config);
                same = same && !encoder.ok() &&
                       display_text(encoder.error()) == "non pris en charge : HEVC 4:4:4 : pas de pilote NVENC";
            }
            std::fprintf(stderr, "%s|%s", load_nvenc_driver().c_str(), nvenc_probe().detail.c_str());
            std::_Exit(same ? 0 : 1);
        };
        EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "") << c.path;
    }
}

// An adapter of the test's making.
class TestAdapter final : public GraphicsAdapter {
public:
    TestAdapter(std::optional<AdapterDesc> desc, bool level_11_1, bool level_11_0, std::vector<std::string>& log)
        : desc_(desc), level_11_1_(level_11_1), level_11_0_(level_11_0), log_(log) {}
    std::optional<AdapterDesc> describe() override { return desc_; }
    std::shared_ptr<media::Device> create_device(std::span<const FeatureLevel> levels) override {
        const bool both = levels.size() == 2;
        log_.push_back(std::to_string(desc_ ? desc_->luid : 0) + (both ? ":11.1+11.0" : ":11.0"));
        if ((both && level_11_1_) || level_11_0_) return std::make_shared<media::Device>(desc_ ? desc_->luid : 0);
        return nullptr;
    }

private:
    std::optional<AdapterDesc> desc_;
    bool level_11_1_, level_11_0_;
    std::vector<std::string>& log_;
};

TEST(NvencDevice, FirstNvidiaHardwareAdapterThatGivesADevice) {
    struct Spec {
        std::optional<AdapterDesc> desc;
        bool level_11_1 = true, level_11_0 = true;
    };
    struct Case {
        const char* name;
        std::vector<Spec> adapters;
        std::uint64_t chosen;  // 0: none
        std::vector<std::string> attempts;
    };
    const AdapterDesc intel{0x8086, 0, 1}, nvidia{vendor_nvidia, 0, 2}, nvidia_sw{vendor_nvidia, 2, 3},
        nvidia_b{vendor_nvidia, 0, 4};
    const Case cases[] = {
        {"NVIDIA after another adapter", {{intel}, {nvidia}}, 2, {"2:11.1+11.0"}},
        {"software adapter with NVIDIA's id skipped", {{nvidia_sw}, {nvidia}}, 2, {"2:11.1+11.0"}},
        {"undescribable adapter skipped", {{std::nullopt}, {nvidia}}, 2, {"2:11.1+11.0"}},
        {"11.0 alone after 11.1 fails", {{nvidia, false, true}}, 2, {"2:11.1+11.0"}},
        {"next NVIDIA adapter when one fails", {{nvidia, false, false}, {nvidia_b}}, 4,
         {"2:11.1+11.0", "2:11.0", "4:11.1+11.0"}},
        {"no NVIDIA adapter", {{intel}}, 0, {}},
        {"NVIDIA adapters that all fail", {{nvidia, false, false}}, 0, {"2:11.1+11.0", "2:11.0"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> log;
        auto opened = open_nvidia_device([&] {
            AdapterList list;
            for (const Spec& s : c.adapters)
                list.push_back(std::make_unique<TestAdapter>(s.desc, s.level_11_1, s.level_11_0, log));
            return list;
        });
        if (c.chosen) {
            ASSERT_TRUE(opened.ok()) << c.name;
            EXPECT_EQ(opened->device->adapter_luid(), c.chosen) << c.name;
            EXPECT_EQ(opened->pointer, opened->device.get()) << c.name;
        } else {
            ASSERT_FALSE(opened.ok()) << c.name;
            EXPECT_EQ(display_text(opened.error()), "non pris en charge : NVENC : aucun adaptateur NVIDIA") << c.name;
        }
        EXPECT_EQ(log, c.attempts) << c.name;
    }
}

// Encodes scene frame `index` of a scene of the encoder's size.
UnitResult encode_scene_frame(VideoEncoder& encoder, desktop::DesktopScene& scene, std::uint64_t index,
                              std::int64_t timestamp) {
    desktop::animate_scene(scene, index);
    return encoder.encode(scene.frame(), timestamp);
}

TEST(NvencHevcEncoder, KeyframesSizeChangesAndRates) {
    auto created = NvencHevcEncoder::create(hevc_config(320, 180), standin(), nvidia_opener());
    ASSERT_TRUE(created.ok()) << display_text(created.error());
    VideoEncoder& encoder = **created;
    desktop::DesktopScene small = desktop::build_scene(320, 180);

    std::vector<bool> keys;
    for (std::uint64_t i = 0; i < 4; ++i) {
        if (i == 2) encoder.request_keyframe();
        auto unit = encode_scene_frame(encoder, small, i, std::int64_t(i) * 33'333);
        ASSERT_TRUE(unit.ok() && unit->has_value());
        keys.push_back((*unit)->keyframe);
        EXPECT_EQ(has_parameter_sets((*unit)->data), (*unit)->keyframe) << i;
        EXPECT_TRUE(bitstream::check_access_unit(CodecId::hevc_444, (*unit)->data, (*unit)->keyframe).ok()) << i;
        EXPECT_EQ((*unit)->timestamp_us, std::int64_t(i) * 33'333);
    }
    EXPECT_EQ(keys, (std::vector<bool>{true, false, true, false}));

    // Timestamps stay strictly increasing; a negative one fails after the conversion and
    // leaves the session open (no new keyframe follows).
    auto repeated = encode_scene_frame(encoder, small, 4, 0);
    ASSERT_TRUE(repeated.ok() && repeated->has_value());
    EXPECT_EQ((*repeated)->timestamp_us, 3 * 33'333 + 1);
    auto negative = encode_scene_frame(encoder, small, 5, -1);
    ASSERT_FALSE(negative.ok());
    EXPECT_EQ(display_text(negative.error()), "image invalide : horodatage");
    auto after = encode_scene_frame(encoder, small, 6, 7 * 33'333);
    ASSERT_TRUE(after.ok() && after->has_value());
    EXPECT_FALSE((*after)->keyframe);

    EXPECT_EQ(display_text(encoder.set_fps(241).error()), "réglages invalides : cadence hors de 1..=240");
    EXPECT_TRUE(encoder.set_fps(15).ok());
    EXPECT_TRUE(encoder.set_bitrate(50'000).ok());
    EXPECT_EQ(encoder.bitrate(), 50'000u);
    auto slower = encode_scene_frame(encoder, small, 7, 8 * 33'333);
    ASSERT_TRUE(slower.ok() && slower->has_value());
    EXPECT_FALSE((*slower)->keyframe);

    // A new frame size: a new session whose first picture is a keyframe of that size.
    desktop::DesktopScene larger = desktop::build_scene(352, 200);
    auto resized = encode_scene_frame(encoder, larger, 8, 9 * 33'333);
    ASSERT_TRUE(resized.ok() && resized->has_value());
    EXPECT_TRUE((*resized)->keyframe);
    EXPECT_EQ((*resized)->width, 352u);
    EXPECT_EQ((*resized)->height, 200u);
    EXPECT_TRUE(has_parameter_sets((*resized)->data));
}

TEST(NvencHevcEncoder, RefusalsOfTheInterface) {
    auto not_444 = hevc_config(64, 64);
    not_444.chroma_444 = false;
    auto refused = NvencHevcEncoder::create(not_444, standin(), nvidia_opener());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(display_text(refused.error()), "non pris en charge : NVENC : HEVC 4:4:4 seulement");

    auto no_adapter = NvencHevcEncoder::create(hevc_config(64, 64), standin(),
                                               [] { return open_nvidia_device([] { return system_adapters(false); }); });
    ASSERT_FALSE(no_adapter.ok());
    EXPECT_EQ(display_text(no_adapter.error()), "non pris en charge : NVENC : aucun adaptateur NVIDIA");

    auto created = NvencHevcEncoder::create(hevc_config(64, 64), standin(), nvidia_opener());
    ASSERT_TRUE(created.ok());
    auto device = std::make_shared<media::Device>();
    auto texture = (*created)->encode_texture(wrap_gpu_handle_a(device.get()), 64, 64, 0);
    ASSERT_FALSE(texture.ok());
    EXPECT_EQ(display_text(texture.error()), "non pris en charge : entrée en textures");
    EXPECT_EQ(device.use_count(), 1);  // the handle's reference was given back
    EXPECT_FALSE((*created)->accepts_textures());
    EXPECT_TRUE((*created)->poll_output().value().empty());
}

TEST(NvencHevcEncoder, DriverFailureReopensOnTheNextFrame) {
    FakeNvencDriver fake;
    nvenc::Api api;
    ASSERT_EQ(api.load(testing::fake_create_instance, testing::fake_max_version), 0);
    auto created = NvencHevcEncoder::create(hevc_config(64, 64), api, nvidia_opener());
    ASSERT_TRUE(created.ok());
    desktop::DesktopScene scene = desktop::build_scene(64, 64);

    fake.output_picture_type = nvenc::pic_type_idr;
    ASSERT_TRUE(encode_scene_frame(**created, scene, 0, 0).ok());
    EXPECT_EQ(fake.pic.encode_pic_flags, 6u);

    fake.output_picture_type = nvenc::pic_type_p;
    ASSERT_TRUE((*created)->set_bitrate(50'000).ok());
    fake.encode_status = nvenc::status_generic;
    auto failed = encode_scene_frame(**created, scene, 1, 33'333);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(display_text(failed.error()), "NvEncEncodePicture : OSStatus 20");
    EXPECT_EQ(fake.reconfigured.rc.average_bitrate, 100'000u);  // the floor, applied before the failure
    EXPECT_EQ(fake.count("destroy_encoder"), 1);

    fake.encode_status = 0;
    ASSERT_TRUE(encode_scene_frame(**created, scene, 2, 66'666).ok());
    EXPECT_EQ(fake.count("open"), 2);
    EXPECT_EQ(fake.pic.encode_pic_flags, 6u);  // a new session starts with a keyframe
    EXPECT_EQ(fake.init.frame_rate_num, 30u);
    EXPECT_EQ(fake.config.rc.average_bitrate, 100'000u);
}

// An encoder that hands back a prepared outcome.
class CannedEncoder final : public VideoEncoder {
public:
    explicit CannedEncoder(UnitResult outcome) : outcome_(std::move(outcome)) {}
    bool capability_a() const override { return true; }
    bool capability_b() const override { return true; }
    std::uint32_t bitrate() const override { return 0; }
    UnitResult encode(const CpuFrame&, std::int64_t) override { return outcome_; }
    bool accepts_textures() const override { return false; }
    UnitResult encode_texture(GpuHandle, std::uint32_t, std::uint32_t, std::int64_t) override { return outcome_; }
    UnitsResult poll_output() override { return std::vector<EncodedUnit>{}; }
    std::size_t pending() const override { return 0; }
    void request_keyframe() override {}
    std::optional<double> quality_score() const override { return std::nullopt; }
    VoidResult set_bitrate(std::uint32_t) override { return {}; }
    VoidResult set_fps(std::uint32_t) override { return {}; }

private:
    UnitResult outcome_;
};

Bytes annexb(std::initializer_list<Bytes> nals) {
    Bytes out;
    for (const Bytes& n : nals) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), n.begin(), n.end());
    }
    return out;
}

TEST(NvencProbe, TestFrameOutcomes) {
    const Bytes vps{0x40, 0x01, 0xAF}, pps{0x44, 0x01, 0xAF}, idr{0x26, 0x01, 0xAF}, trail{0x02, 0x01, 0xAF};
    const auto unit = [](Bytes data, bool key) {
        EncodedUnit u;
        u.data = std::move(data);
        u.keyframe = key;
        u.latency_us = 12'345;
        return UnitResult(std::optional<EncodedUnit>(std::move(u)));
    };
    Bytes cut_sps = testing::hevc_sps(0, 3, false);
    cut_sps.resize(10);
    struct Case {
        const char* name;
        UnitResult outcome;
        bool key_expected;
        std::string expected;  // the failure's text, or the time
    };
    const Case cases[] = {
        {"4:4:4 keyframe", unit(annexb({vps, testing::hevc_sps(0, 3, false), pps, idr}), true), true, "12.345"},
        {"real-time frame", unit(annexb({trail}), false), false, "12.345"},
        {"4:2:0 keyframe", unit(annexb({vps, testing::hevc_sps(0, 1, false), pps, idr}), true), true,
         "flux sorti en 4:2:0"},
        {"unreadable SPS", unit(annexb({vps, cut_sps, pps, idr}), true), true, "flux sorti en 4:2:0"},
        {"keyframe without parameter sets", unit(annexb({idr}), true), true,
         "IDR HEVC sans VPS, SPS, PPS ou tranche IRAP"},
        {"not a keyframe", unit(annexb({trail}), false), true, "image clé false au lieu de true"},
        {"unexpected keyframe", unit(annexb({vps, testing::hevc_sps(0, 3, false), pps, idr}), true), false,
         "image clé true au lieu de false"},
        {"no unit", UnitResult(std::optional<EncodedUnit>()), false, "aucune AU"},
        {"encoder error", UnitResult(err(EncodeError::status("NvEncEncodePicture", 8))), true,
         "encodage (image clé) : NvEncEncodePicture : OSStatus 8"},
    };
    desktop::DesktopScene scene = desktop::build_scene(64, 64);
    for (const Case& c : cases) {
        CannedEncoder encoder(c.outcome);
        auto r = probe_test_frame(scene, encoder, 1, 33'333, c.key_expected, c.key_expected ? "image clé" : "temps réel");
        EXPECT_EQ(r.ok() ? std::to_string(*r).substr(0, 6) : r.error(), c.expected) << c.name;
    }
}

TEST(NvencProbe, VerdictAndDetailLine) {
    struct Case {
        double keyframe_ms, p95_ms;
        const char* detail;
        bool offered;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {150.0, 25.0, "NVENC HEVC 4:4:4 : image clé 150.0 ms, temps réel p95 25.0 ms (test 42 ms) → flux principal possible", true},
        {150.04, 25.0, "NVENC HEVC 4:4:4 : image clé 150.0 ms, temps réel p95 25.0 ms (test 42 ms) → flux principal non", false},
        {12.3, 25.06, "NVENC HEVC 4:4:4 : image clé 12.3 ms, temps réel p95 25.1 ms (test 42 ms) → flux principal non", false},
        {nan, 3.0, "NVENC HEVC 4:4:4 : image clé nan ms, temps réel p95 3.0 ms (test 42 ms) → flux principal non", false},
    };
    for (const Case& c : cases) {
        const NvencProbe p = probe_record(Measurement{c.keyframe_ms, c.p95_ms}, 42);
        EXPECT_EQ(p.detail, c.detail);
        EXPECT_EQ(p.codecs, c.offered ? std::vector<CodecId>{CodecId::hevc_444} : std::vector<CodecId>{});
    }
}

TEST(NvencProbe, TestSizeFromTheLargestSize) {
    struct Case {
        std::uint32_t w, h;
        std::string expected;
    };
    const Case cases[] = {
        {4096, 2304, "1920x1080"},
        {1366, 768, "1366x768"},
        {1365, 767, "1364x766"},
        {256, 256, "256x256"},
        {200, 4096, "dimensions maximales 200×4096"},
        {4096, 255, "dimensions maximales 4096×255"},
        {0xFFFFFFFF, 4096, "dimensions maximales 0×4096"},  // negative counts as 0
    };
    for (const Case& c : cases) {
        auto s = test_size(c.w, c.h);
        EXPECT_EQ(s.ok() ? std::to_string(s->width) + "x" + std::to_string(s->height) : s.error(), c.expected);
    }
}

// A driver table that is the stand-in's, with capabilities of the test's choosing.
std::int32_t capped_width = 0, capped_height = 0, capped_yuv444 = 1;
nvenc::Status capped_caps(void* encoder, nvenc::Guid codec, nvenc::CapsParams* caps, std::int32_t* value) {
    const nvenc::Status s = standin().functions().get_encode_caps(encoder, codec, caps, value);
    if (caps->caps_to_query == nvenc::caps_width_max) *value = capped_width;
    if (caps->caps_to_query == nvenc::caps_height_max) *value = capped_height;
    if (caps->caps_to_query == nvenc::caps_yuv444_encode) *value = capped_yuv444;
    return s;
}
nvenc::Status capped_create(nvenc::FunctionList* list) {
    *list = standin().functions();
    list->get_encode_caps = capped_caps;
    return 0;
}
nvenc::Status capped_version(std::uint32_t* v) {
    *v = 0xB1;
    return 0;
}

TEST(NvencProbe, MeasuresTheStandInAtItsLargestSize) {
    capped_width = 321, capped_height = 257, capped_yuv444 = 1;  // tested at 320 × 256
    nvenc::Api api;
    ASSERT_EQ(api.load(capped_create, capped_version), 0);
    auto measured = nvenc_measure(api, nvidia_opener());
    ASSERT_TRUE(measured.ok()) << measured.error();
    EXPECT_GT(measured->keyframe_ms, 0.0);
    EXPECT_GT(measured->p95_ms, 0.0);
    const NvencProbe probe = run_nvenc_probe(nullptr, &api, nvidia_opener());
    EXPECT_TRUE(std::regex_match(probe.detail, std::regex("NVENC HEVC 4:4:4 : image clé [0-9]+\\.[0-9] ms, temps réel "
                                                          "p95 [0-9]+\\.[0-9] ms \\(test [0-9]+ ms\\) → flux principal "
                                                          "(possible|non)")))
        << probe.detail;
    EXPECT_EQ(probe.codecs.empty(), probe.detail.ends_with("non"));

    capped_yuv444 = 0;
    EXPECT_EQ(nvenc_measure(api, nvidia_opener()).error(), "HEVC 4:4:4 non pris en charge par ce GPU");
    capped_yuv444 = 1, capped_width = 200, capped_height = 4096;
    EXPECT_EQ(run_nvenc_probe(nullptr, &api, nvidia_opener()).detail,
              "NVENC HEVC 4:4:4 non annoncé : dimensions maximales 200×4096");
}

TEST(NvencProbe, RefusalsBeforeAnyEncode) {
    EXPECT_EQ(nvenc_measure(standin(), [] { return open_nvidia_device([] { return system_adapters(false); }); }).error(),
              "dispositif : non pris en charge : NVENC : aucun adaptateur NVIDIA");
    {
        FakeNvencDriver fake;
        fake.open_status = 2;
        nvenc::Api api;
        ASSERT_EQ(api.load(testing::fake_create_instance, testing::fake_max_version), 0);
        EXPECT_EQ(nvenc_measure(api, nvidia_opener()).error(), "session : NvEncOpenEncodeSessionEx : OSStatus 2");
    }
    {
        FakeNvencDriver fake;
        fake.guids = {nvenc::preset_p3_guid};
        nvenc::Api api;
        ASSERT_EQ(api.load(testing::fake_create_instance, testing::fake_max_version), 0);
        EXPECT_EQ(nvenc_measure(api, nvidia_opener()).error(), "pas d'encodeur HEVC");
    }
    {
        FakeNvencDriver fake;
        fake.input_formats = {1};
        nvenc::Api api;
        ASSERT_EQ(api.load(testing::fake_create_instance, testing::fake_max_version), 0);
        EXPECT_EQ(nvenc_measure(api, nvidia_opener()).error(), "HEVC 4:4:4 non pris en charge par ce GPU");
    }
    {
        FakeNvencDriver fake;
        fake.init_status = nvenc::status_unsupported_param;
        nvenc::Api api;
        ASSERT_EQ(api.load(testing::fake_create_instance, testing::fake_max_version), 0);
        EXPECT_EQ(nvenc_measure(api, nvidia_opener()).error(), "ouverture : NvEncInitializeEncoder : OSStatus 12");
    }
}

}  // namespace
}  // namespace zanur::video_encode::nvenc_hevc
