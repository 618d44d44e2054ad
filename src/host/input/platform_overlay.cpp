#include "host/input/platform_overlay.hpp"

#include <string>
#include <vector>

#include "common/log.hpp"
#include "platform/overlay/state.hpp"

namespace zanur::host::input {

namespace {

class PlatformOverlay final : public LocalOverlay {
public:
    PlatformOverlay(std::unique_ptr<zanur::input::InputBlocker> blocker, std::unique_ptr<overlay::OverlayHandle> overlay)
        : blocker_(std::move(blocker)), overlay_(std::move(overlay)) {}

    void set_pointer(std::optional<OverlayPointer> pointer) override {
        std::optional<overlay::OverlayPointer> next;
        if (pointer && pointer->kind != 0) next = overlay::OverlayPointer{pointer->kind - 1u, pointer->x, pointer->y};
        if (state_.set_pointer(next)) publish();
    }

    void add_drawing(DrawingOwner owner, const OverlayDrawing& record) override {
        const overlay::OverlayStroke stroke{record.extra, record.x1, record.y1, record.x2, record.y2, record.kind};
        if (!state_.push_stroke(stroke)) return;
        owners_.push_back(owner);
        publish();
    }

    void clear_drawings(DrawingOwner owner) override {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < owners_.size(); ++i) {
            if (owners_[i] == owner) continue;
            state_.strokes[kept] = state_.strokes[i];
            owners_[kept] = owners_[i];
            ++kept;
        }
        if (kept == owners_.size()) return;
        state_.strokes.resize(kept);
        owners_.resize(kept);
        publish();
    }

    void set_input_blocked(bool on) override {
        if (!blocker_) return;
        if (auto r = blocker_->set_blocked(on); !r)
            log::line(std::string(log::in_language("blocage des entrées locales impossible : ", "cannot block the local input: ")) +
                      r.error());
    }

    bool can_block_input() override { return blocker_ != nullptr; }
    bool is_input_blocked() override { return blocker_ && blocker_->is_active(); }
    bool has_overlay() override { return overlay_ != nullptr; }

private:
    void publish() {
        // A lost update only costs this picture; the next change sends the whole state again.
        if (overlay_) (void)overlay_->update(state_);
    }

    std::unique_ptr<zanur::input::InputBlocker> blocker_;
    std::unique_ptr<overlay::OverlayHandle> overlay_;
    overlay::OverlayState state_;
    std::vector<DrawingOwner> owners_;  // the owner of each of state_.strokes, in the same order
};

}  // namespace

std::shared_ptr<LocalOverlay> make_platform_overlay(std::unique_ptr<zanur::input::InputBlocker> blocker,
                                          std::unique_ptr<overlay::OverlayHandle> overlay) {
    if (!blocker && !overlay) return nullptr;
    return std::make_shared<PlatformOverlay>(std::move(blocker), std::move(overlay));
}

}  // namespace zanur::host::input
