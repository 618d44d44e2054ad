#include <wels/codec_api.h>

#include <optional>

#include "common/runtime_library.hpp"
#include "video-encode/media/h264_backend.hpp"

namespace zanur::video_encode::media {

namespace {

// libopenh264's two entries, from the library opened by the first encoder (an idle host
// encodes nothing); the encoder's other calls go through its own interface.
struct OpenH264Library {
    decltype(&WelsCreateSVCEncoder) create = nullptr;
    decltype(&WelsDestroySVCEncoder) destroy = nullptr;
};

const OpenH264Library* openh264_library() {
    static const std::optional<OpenH264Library> loaded = []() -> std::optional<OpenH264Library> {
        RuntimeLibrary library(ZANUR_OPENH264_LIBRARY);
        OpenH264Library l;
        if (!library.bind(l.create, "WelsCreateSVCEncoder") || !library.bind(l.destroy, "WelsDestroySVCEncoder"))
            return std::nullopt;
        return l;
    }();
    return loaded ? &*loaded : nullptr;
}

class OpenH264Backend final : public H264Backend {
public:
    ~OpenH264Backend() override {
        if (encoder_) {
            encoder_->Uninitialize();
            openh264_->destroy(encoder_);
        }
    }

    // The library writes Constrained Baseline streams only.
    bool supports_profile(std::uint32_t profile) const override { return profile == 66; }
    bool supports_temporal_layers(std::uint32_t count) const override { return count >= 1 && count <= 4; }

    bool open(const H264Settings& s) override {
        settings_ = s;
        openh264_ = openh264_library();
        if (!openh264_ || openh264_->create(&encoder_) != 0 || !encoder_) return false;
        SEncParamExt p;
        encoder_->GetDefaultParams(&p);
        p.iUsageType = SCREEN_CONTENT_REAL_TIME;
        p.iPicWidth = int(s.width);
        p.iPicHeight = int(s.height);
        p.fMaxFrameRate = float(s.fps);
        p.iRCMode = RC_BITRATE_MODE;
        p.iTargetBitrate = int(s.mean_bitrate);
        p.iMaxBitrate = int(s.max_bitrate ? s.max_bitrate : s.mean_bitrate);
        p.bEnableFrameSkip = false;
        p.uiIntraPeriod = 0;  // keyframes only at the start and when forced
        p.iTemporalLayerNum = int(std::max<std::uint32_t>(s.temporal_layers, 1));
        p.iSpatialLayerNum = 1;
        p.iNumRefFrame = s.max_ref_frames ? int(s.max_ref_frames) : AUTO_REF_PIC_COUNT;
        p.eSpsPpsIdStrategy = CONSTANT_ID;
        p.iMultipleThreadIdc = 1;
        SSpatialLayerConfig& layer = p.sSpatialLayers[0];
        layer.iVideoWidth = p.iPicWidth;
        layer.iVideoHeight = p.iPicHeight;
        layer.fFrameRate = p.fMaxFrameRate;
        layer.iSpatialBitrate = p.iTargetBitrate;
        layer.iMaxSpatialBitrate = p.iMaxBitrate;
        layer.uiProfileIdc = PRO_BASELINE;
        layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
        if (s.bt709_limited) {
            layer.bVideoSignalTypePresent = true;
            layer.uiVideoFormat = VF_UNDEF;
            layer.bFullRange = false;
            layer.bColorDescriptionPresent = true;
            layer.uiColorPrimaries = CP_BT709;
            layer.uiTransferCharacteristics = TRC_BT709;
            layer.uiColorMatrix = CM_BT709;
        }
        if (encoder_->InitializeExt(&p) != cmResultSuccess) return false;
        int format = videoFormatI420;
        encoder_->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
        i420_.resize(std::size_t(s.width) * s.height * 3 / 2);
        return true;
    }

    std::vector<std::uint8_t> parameter_sets() override { return {}; }  // sent in-band with each IDR

    bool encode(const std::uint8_t* nv12, std::int64_t pts, bool force_idr, EncodedPicture& out) override {
        if (!encoder_) return false;
        const std::size_t w = settings_.width, h = settings_.height, luma = w * h, quarter = luma / 4;
        // The library takes planar 4:2:0: split the interleaved chroma.
        std::copy(nv12, nv12 + luma, i420_.begin());
        const std::uint8_t* uv = nv12 + luma;
        for (std::size_t i = 0; i < quarter; ++i) {
            i420_[luma + i] = uv[2 * i];
            i420_[luma + quarter + i] = uv[2 * i + 1];
        }
        SSourcePicture pic{};
        pic.iColorFormat = videoFormatI420;
        pic.iPicWidth = int(w);
        pic.iPicHeight = int(h);
        pic.iStride[0] = int(w);
        pic.iStride[1] = pic.iStride[2] = int(w / 2);
        pic.pData[0] = i420_.data();
        pic.pData[1] = i420_.data() + luma;
        pic.pData[2] = i420_.data() + luma + quarter;
        pic.uiTimeStamp = pts / 10'000;  // 100-ns units to milliseconds
        if (force_idr) encoder_->ForceIntraFrame(true);
        SFrameBSInfo info{};
        if (encoder_->EncodeFrame(&pic, &info) != cmResultSuccess) return false;
        out.bytes.clear();
        out.keyframe = info.eFrameType == videoFrameTypeIDR;
        if (info.eFrameType == videoFrameTypeSkip || info.eFrameType == videoFrameTypeInvalid) return true;
        for (int l = 0; l < info.iLayerNum; ++l) {
            const SLayerBSInfo& layer = info.sLayerInfo[l];
            int size = 0;
            for (int n = 0; n < layer.iNalCount; ++n) size += layer.pNalLengthInByte[n];
            out.bytes.insert(out.bytes.end(), layer.pBsBuf, layer.pBsBuf + size);
        }
        return true;
    }

    bool set_bitrate(std::uint32_t mean, std::uint32_t max, std::uint32_t) override {
        if (!encoder_) return true;
        SBitrateInfo target{SPATIAL_LAYER_ALL, int(mean)};
        SBitrateInfo cap{SPATIAL_LAYER_ALL, int(max ? max : mean)};
        encoder_->SetOption(ENCODER_OPTION_MAX_BITRATE, &cap);
        return encoder_->SetOption(ENCODER_OPTION_BITRATE, &target) == cmResultSuccess;
    }

private:
    H264Settings settings_;
    const OpenH264Library* openh264_ = nullptr;  // set by open
    ISVCEncoder* encoder_ = nullptr;
    std::vector<std::uint8_t> i420_;
};

}  // namespace

std::unique_ptr<H264Backend> make_openh264_backend() { return std::make_unique<OpenH264Backend>(); }

}  // namespace zanur::video_encode::media
