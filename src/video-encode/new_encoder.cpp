#include "video-encode/new_encoder.hpp"

#include <cstdlib>

#include "video-encode/encoder_rules.hpp"
#include "video-encode/mf_h264/encoder.hpp"
#include "video-encode/native/entry_points.hpp"
#include "video-encode/nvenc_hevc/driver_load.hpp"
#include "video-encode/nvenc_hevc/encoder.hpp"
#include "video-encode/nvenc_hevc/probe.hpp"

namespace zanur::video_encode {

namespace {

// The driver's function table and the outcome of loading it, once per process.
struct ProcessDriver {
    nvenc::Api api;
    std::string error;
    ProcessDriver() {
        const char* path = std::getenv(nvenc_hevc::driver_variable);
        if (auto failed = nvenc_hevc::load_driver_library(path, api)) error = std::move(*failed);
    }
};

const ProcessDriver& process_driver() {
    static const ProcessDriver driver;
    return driver;
}

nvenc_hevc::DeviceOpener system_device_opener() {
    return [] {
        return nvenc_hevc::open_nvidia_device([] { return nvenc_hevc::system_adapters(load_nvenc_driver().empty()); });
    };
}

}  // namespace

Result<std::unique_ptr<VideoEncoder>, EncodeError> new_encoder(const EncoderConfig& config) {
    if (auto checked = check_config(config); !checked) return err(checked.error());
    switch (config.codec) {
        case CodecId::vp9_420:
        case CodecId::vp9_444: return err(EncodeError::unsupported("VP9 : hôte Linux seulement"));
        case CodecId::hevc_444: {
            if (!load_nvenc_driver().empty()) return err(EncodeError::unsupported("HEVC 4:4:4 : pas de pilote NVENC"));
            auto encoder = nvenc_hevc::NvencHevcEncoder::create(config, process_driver().api, system_device_opener());
            if (!encoder) return err(encoder.error());
            return std::unique_ptr<VideoEncoder>(std::move(*encoder));
        }
        case CodecId::h264_420: break;
    }
    return mf_h264::MfH264Encoder::create(config);
}

std::vector<CodecId> mf_codecs() {
    static const std::vector<CodecId> codecs =
        native::probe() == 1 ? std::vector<CodecId>{CodecId::h264_420} : std::vector<CodecId>{};
    return codecs;
}

const std::string& load_nvenc_driver() { return process_driver().error; }

const NvencProbe& nvenc_probe() {
    static const NvencProbe probe = [] {
        const ProcessDriver& driver = process_driver();
        return nvenc_hevc::run_nvenc_probe(driver.error.empty() ? nullptr : &driver.error, &driver.api,
                                           system_device_opener());
    }();
    return probe;
}

std::vector<CodecId> nvenc_codecs() { return nvenc_probe().codecs; }
std::string nvenc_probe_detail() { return nvenc_probe().detail; }

}  // namespace zanur::video_encode
