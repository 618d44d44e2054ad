// The window's element tree: what a view returns on every pass. Elements are plain values built
// from their arguments; the layout (layout.hpp) sizes and places them, a renderer draws them and
// the pointer (pointer.hpp) turns presses on buttons into interface messages.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/ui/canvas/geometry.hpp"
#include "app/ui/kit/programs.hpp"
#include "app/ui/message.hpp"
#include "app/ui/style/style.hpp"

namespace zanur::ui::kit {

using canvas::Point;
using canvas::Size;

// A width or height: fill the space given, shrink to the content, a fixed number of logical
// pixels, or follow the content (fill when the content fills, shrink otherwise).
struct Length {
    enum class Kind : unsigned char { Fill, Shrink, Fixed, Content };
    Kind kind = Kind::Content;
    float value = 0;

    static constexpr Length fill() { return {Kind::Fill, 0}; }
    static constexpr Length shrink() { return {Kind::Shrink, 0}; }
    static constexpr Length fixed(float v) { return {Kind::Fixed, v}; }
    static constexpr Length content() { return {Kind::Content, 0}; }
    bool operator==(const Length&) const = default;
};

struct Padding {
    float top = 0, right = 0, bottom = 0, left = 0;
    static constexpr Padding all(float p) { return {p, p, p, p}; }
    static constexpr Padding sides(float vertical, float horizontal) { return {vertical, horizontal, vertical, horizontal}; }
    bool operator==(const Padding&) const = default;
};

// Alignment on one axis, in screen terms: Start is left or top.
enum class Align : unsigned char { Start, Centre, End };

enum class FontFace : unsigned char { Regular, Bold };

// How a text's own lines line up: by their reading direction, or centred.
enum class LineAlign : unsigned char { Natural, Centre };

// Every window text has a line height of 1.3 times its size.
inline constexpr float line_height_factor = 1.3f;

struct Element;

struct Space {
    Length width = Length::shrink();
    Length height = Length::shrink();
};

struct Text {
    std::string text;
    float size = 16;
    Colour colour;
    FontFace font = FontFace::Regular;
    LineAlign lines = LineAlign::Natural;
};

struct Container {
    std::vector<Element> content;  // exactly one element
    Length width = Length::content();
    Length height = Length::content();
    Padding padding;
    Align align_x = Align::Start;
    Align align_y = Align::Start;
    std::optional<style::ContainerStyle> style;
};

struct Row {
    std::vector<Element> children;
    float spacing = 0;
    Align align_y = Align::Start;
};

struct Column {
    std::vector<Element> children;
    float spacing = 0;
    Align align_x = Align::Start;
};

struct Button {
    std::vector<Element> content;  // exactly one element
    Length width = Length::content();
    Length height = Length::content();
    Padding padding;
    style::ButtonStyle style;
    std::optional<UiMessage> on_press;  // none: disabled
};

using CanvasProgram = std::variant<Icon, Logo, TitleGlyph, Backdrop>;

struct Canvas {
    Length width = Length::fill();
    Length height = Length::fill();
    CanvasProgram program;
};

// A vertical scroll area; it shows the bottom end of its content until the user scrolls away.
struct Scroll {
    std::vector<Element> content;  // exactly one element
    Length width = Length::fill();
    Length height = Length::fill();
    float bar_width = 4;
    float bar_margin = 2;
    float scroller_width = 4;
    Colour scroller;
    float scroller_radius = 2;
};

struct Element {
    std::variant<Space, Text, Container, Row, Column, Button, Canvas, Scroll> node;
};

}  // namespace zanur::ui::kit
