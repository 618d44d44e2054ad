// The graphics device an encoder session runs on: the adapters of this machine and the choice
// of the first NVIDIA hardware adapter that gives a device.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "video-encode/encode_error.hpp"
#include "video-encode/media/gpu.hpp"

namespace zanur::video_encode::nvenc_hevc {

inline constexpr std::uint32_t vendor_nvidia = 0x10DE;
inline constexpr std::uint32_t adapter_flag_software = 2;

enum class FeatureLevel : std::uint8_t { level_11_0, level_11_1 };

struct AdapterDesc {
    std::uint32_t vendor_id = 0;
    std::uint32_t flags = 0;
    std::uint64_t luid = 0;
};

// One adapter as the system lists it.
class GraphicsAdapter {
public:
    virtual ~GraphicsAdapter() = default;
    // None when the system cannot describe it.
    virtual std::optional<AdapterDesc> describe() = 0;
    // A device at the first of `levels` the adapter offers; null when none.
    virtual std::shared_ptr<media::Device> create_device(std::span<const FeatureLevel> levels) = 0;
};

using AdapterList = std::vector<std::unique_ptr<GraphicsAdapter>>;
using AdapterEnumerator = std::function<AdapterList()>;

// A device and the pointer the driver is handed.
struct OpenedDevice {
    std::shared_ptr<media::Device> device;
    void* pointer = nullptr;
};
using DeviceOpener = std::function<Result<OpenedDevice, EncodeError>()>;

// The first NVIDIA hardware adapter that gives a device (feature levels 11.1 and 11.0, then
// 11.0 alone); "NVENC : aucun adaptateur NVIDIA" when none does.
Result<OpenedDevice, EncodeError> open_nvidia_device(const AdapterEnumerator& adapters);

// This machine's adapters: the basic software renderer, and the encoder board's adapter while
// its driver (the stand-in library) is loaded.
AdapterList system_adapters(bool encoder_driver_loaded);

}  // namespace zanur::video_encode::nvenc_hevc
