// WipedText: a text that holds a secret (a session password) and overwrites its whole buffer,
// capacity included, with zero bytes before the memory is released.
#pragma once

#include <string>
#include <string_view>

namespace zanur::host::core {

// Zeroes every byte the string owns (its whole capacity, not only its length), then empties it.
void wipe_capacity(std::string& text);

class WipedText {
public:
    WipedText() = default;
    explicit WipedText(std::string text) : text_(std::move(text)) {}
    WipedText(const WipedText& o) : text_(o.text_) {}
    WipedText(WipedText&& o) noexcept : text_(std::move(o.text_)) { wipe_capacity(o.text_); }
    WipedText& operator=(const WipedText& o) {
        if (this != &o) {
            wipe_capacity(text_);
            text_ = o.text_;
        }
        return *this;
    }
    WipedText& operator=(WipedText&& o) noexcept {
        if (this != &o) {
            wipe_capacity(text_);
            text_ = std::move(o.text_);
            wipe_capacity(o.text_);
        }
        return *this;
    }
    ~WipedText() { wipe_capacity(text_); }

    std::string_view view() const { return text_; }
    const std::string& str() const { return text_; }
    bool operator==(const WipedText& o) const { return text_ == o.text_; }

private:
    std::string text_;
};

}  // namespace zanur::host::core
