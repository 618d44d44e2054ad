#include "video-encode/nvenc_hevc/device.hpp"

#include <array>

namespace zanur::video_encode::nvenc_hevc {

namespace {

// An adapter whose device is a media-layer device in memory.
class MemoryAdapter final : public GraphicsAdapter {
public:
    explicit MemoryAdapter(AdapterDesc desc) : desc_(desc) {}
    std::optional<AdapterDesc> describe() override { return desc_; }
    std::shared_ptr<media::Device> create_device(std::span<const FeatureLevel> levels) override {
        if (levels.empty()) return nullptr;
        return std::make_shared<media::Device>(desc_.luid);
    }

private:
    AdapterDesc desc_;
};

constexpr std::uint32_t vendor_basic_render = 0x1414;

}  // namespace

Result<OpenedDevice, EncodeError> open_nvidia_device(const AdapterEnumerator& adapters) {
    static constexpr std::array<FeatureLevel, 2> both{FeatureLevel::level_11_1, FeatureLevel::level_11_0};
    static constexpr std::array<FeatureLevel, 1> base{FeatureLevel::level_11_0};
    for (auto& adapter : adapters()) {
        const auto desc = adapter->describe();
        if (!desc || desc->vendor_id != vendor_nvidia || (desc->flags & adapter_flag_software)) continue;
        auto device = adapter->create_device(both);
        if (!device) device = adapter->create_device(base);
        if (device) {
            void* pointer = device.get();
            return OpenedDevice{std::move(device), pointer};
        }
    }
    return err(EncodeError::unsupported("NVENC : aucun adaptateur NVIDIA"));
}

AdapterList system_adapters(bool encoder_driver_loaded) {
    AdapterList list;
    list.push_back(std::make_unique<MemoryAdapter>(AdapterDesc{vendor_basic_render, adapter_flag_software, 1}));
    if (encoder_driver_loaded) list.push_back(std::make_unique<MemoryAdapter>(AdapterDesc{vendor_nvidia, 0, 2}));
    return list;
}

}  // namespace zanur::video_encode::nvenc_hevc
