// A text measurer for layout tests: every character is half the text size wide, lines wrap at
// spaces within the width given and are 1.3 times the size high.
#pragma once

#include <algorithm>
#include <string>

#include "app/ui/kit/layout.hpp"

namespace zanur::test {

class FakeMeasurer : public ui::kit::TextMeasurer {
public:
    static float char_width(float size) { return size / 2; }

    ui::kit::Size measure(const ui::kit::Text& text, float max_width) const override {
        const float w = char_width(text.size);
        float widest = 0, line = 0;
        int lines = 1;
        std::size_t start = 0;
        while (start <= text.text.size()) {
            const std::size_t end = std::min(text.text.find(' ', start), text.text.size());
            const float word = static_cast<float>(count_chars(text.text.substr(start, end - start))) * w;
            const float with_word = line == 0 ? word : line + w + word;
            if (line > 0 && with_word > max_width) {
                widest = std::max(widest, line);
                ++lines;
                line = word;
            } else {
                line = with_word;
            }
            start = end + 1;
        }
        widest = std::max(widest, line);
        return {widest, static_cast<float>(lines) * text.size * ui::kit::line_height_factor};
    }

private:
    static std::size_t count_chars(const std::string& s) {
        return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xc0) != 0x80; }));
    }
};

}  // namespace zanur::test

namespace zanur::test {

// The window rectangle of the node at `path` (child indices from the root).
inline ui::kit::Rect window_rect(const ui::kit::Node& root, std::initializer_list<int> path) {
    ui::kit::Rect r = root.bounds;
    const ui::kit::Node* node = &root;
    for (int i : path) {
        node = &node->children.at(static_cast<std::size_t>(i));
        r = {r.x + node->bounds.x, r.y + node->bounds.y, node->bounds.width, node->bounds.height};
    }
    return r;
}

}  // namespace zanur::test
