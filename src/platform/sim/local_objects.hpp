// The sim backend's clipboard, overlay and shield windows, input hooks and image device, all
// working on one SimDesktop.
#pragma once

#include "platform/clipboard/clipboard.hpp"
#include "platform/capture/gpu_readback.hpp"
#include "platform/input/hooks.hpp"
#include "platform/overlay/overlay.hpp"
#include "platform/overlay/privacy_shield.hpp"
#include "platform/sim/desktop.hpp"

#include <memory>

namespace zanur::sim {

std::unique_ptr<clipboard::Clipboard> new_clipboard(std::shared_ptr<SimDesktop> desktop);
std::unique_ptr<input::HookSystem> new_hook_system(std::shared_ptr<SimDesktop> desktop);
std::unique_ptr<overlay::OverlayWindows> new_overlay_windows(std::shared_ptr<SimDesktop> desktop);
std::unique_ptr<overlay::ShieldWindows> new_shield_windows(std::shared_ptr<SimDesktop> desktop);

// A graphics device whose staging images have padded rows, as real ones do, and that records
// what it was asked to do.
class SimGpuDevice final : public capture::Device {
public:
    struct Copy {
        std::uint32_t dx, dy;
        capture::Rect box;
    };
    std::mutex lock;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> stagings;  // sizes, in creation order
    std::vector<Copy> copies;
    std::uint64_t maps = 0, unmaps = 0, frame_copies = 0, resource_copies = 0;
    std::size_t row_padding = 96;   // bytes added to every staging row
    bool staging_fails = false;
    bool map_fails = false;
    bool map_without_data = false;
    bool frame_copy_fails = false;

    std::unique_ptr<capture::StagingImage> create_staging(std::uint32_t width, std::uint32_t height) override;
    void copy_region(capture::StagingImage& staging, std::uint32_t dx, std::uint32_t dy,
                     const capture::PooledTexture& texture, const capture::Rect& box) override;
    std::optional<capture::Mapping> map(capture::StagingImage& staging) override;
    void unmap(capture::StagingImage& staging) override;
    std::optional<std::vector<std::uint8_t>> create_frame_copy(const capture::PooledTexture& texture) override;
    bool copy_resource(std::vector<std::uint8_t>& copy, const capture::PooledTexture& texture) override;
};

}  // namespace zanur::sim
