#include "platform/sim/local_objects.hpp"

namespace zanur::sim {

namespace {

// The system's clipboard calls, in the order the host makes them.
class SimClipboardObject final : public clipboard::Clipboard {
public:
    explicit SimClipboardObject(std::shared_ptr<SimDesktop> d) : d_(std::move(d)) {}

    std::optional<clipboard::ClipboardText> get_text() override {
        if (!open()) return std::nullopt;
        std::lock_guard g(d_->lock);
        SimClipboard& c = d_->local.clipboard;
        std::optional<clipboard::ClipboardText> out;
        c.calls.push_back("IsClipboardFormatAvailable(CF_UNICODETEXT)");
        if (c.unicode) {
            c.calls.push_back("GetClipboardData(CF_UNICODETEXT)");
            c.calls.push_back("GlobalLock");
            if (!c.lock_fails) {
                clipboard::ClipboardText t;
                t.text = clipboard::text_from_utf16_block(*c.unicode);
                c.calls.push_back("GlobalUnlock");
                c.calls.push_back("RegisterClipboardFormatW(" + std::string(clipboard::SENSITIVE_FORMAT) + ")");
                t.sensitive = !c.register_fails && c.registered.count(std::string(clipboard::SENSITIVE_FORMAT)) != 0;
                out = std::move(t);
            }
        }
        close(c);
        return out;
    }

    bool set_text(std::string_view text) override {
        if (!open()) return false;
        std::lock_guard g(d_->lock);
        SimClipboard& c = d_->local.clipboard;
        const std::u16string block = clipboard::utf16_block(text);
        c.calls.push_back("EmptyClipboard");
        if (c.empty_fails) return close(c), false;
        c.unicode.reset();
        c.image = false;
        c.registered.clear();
        c.calls.push_back("GlobalAlloc(" + std::to_string(block.size() * 2) + ")");
        if (c.alloc_fails) return close(c), false;
        c.calls.push_back("SetClipboardData(CF_UNICODETEXT)");
        if (c.set_data_fails) {
            c.calls.push_back("GlobalFree");
            return close(c), false;
        }
        c.unicode = block;
        close(c);
        return true;
    }

private:
    bool open() {
        return clipboard::open_with_retries(
            [&] {
                std::lock_guard g(d_->lock);
                SimClipboard& c = d_->local.clipboard;
                c.calls.push_back("OpenClipboard");
                if (c.held_forever || c.held_by_other > 0) {
                    if (c.held_by_other > 0) --c.held_by_other;
                    return false;
                }
                c.open = true;
                ++c.opens;
                return true;
            },
            [&](std::chrono::milliseconds wait) {
                std::lock_guard g(d_->lock);
                d_->local.clipboard.calls.push_back("Sleep(" + std::to_string(wait.count()) + ")");
            });
    }

    static void close(SimClipboard& c) {
        c.calls.push_back("CloseClipboard");
        c.open = false;
        ++c.closes;
    }

    std::shared_ptr<SimDesktop> d_;
};

}  // namespace

std::unique_ptr<clipboard::Clipboard> new_clipboard(std::shared_ptr<SimDesktop> desktop) {
    return std::make_unique<SimClipboardObject>(std::move(desktop));
}

}  // namespace zanur::sim
