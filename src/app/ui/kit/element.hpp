// The window's element tree: what a view returns on every pass. Elements are plain values built
// from their arguments; the layout (layout.hpp) sizes and places them, a renderer draws them and
// the pointer (pointer.hpp) turns presses on buttons into interface messages.
#pragma once

#include <functional>
#include <limits>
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

// How far one step of a mouse wheel scrolls, in logical pixels.
inline constexpr float wheel_step = 40;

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
    float max_width = std::numeric_limits<float>::infinity();
    // Shown whole or not at all where a scroll area's edge would cut it, as a button is: a
    // heading and the line it heads, which must not be read apart.
    bool keep_whole = false;
    // Where an edge cuts the box, its frame (background and border) is left out and what it holds
    // stays, each part whole or not at all: a card, whose lines read alike on the screen's own
    // background. Other boxes (a badge, a bubble, a dot) are shown whole or not at all.
    bool frame_gives_way = false;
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
    // What the button does, in the window's language, for a button whose face has no words (an
    // icon): the window shows it while the pointer rests on the button.
    std::string name;
    // A disabled button counting down to being pressable (the request's answers during the
    // safety delay): what it will send then. The person watches it count down, so where it opens
    // under the resting pointer it takes presses at once.
    std::optional<UiMessage> opens_to;
};

using CanvasProgram = std::variant<Icon, Logo, TitleGlyph, Backdrop>;

struct Canvas {
    Length width = Length::fill();
    Length height = Length::fill();
    CanvasProgram program;
};

// A vertical scroll area; anchored at its bottom end it shows the bottom end of its content
// until the user scrolls away (a chat's history), otherwise it starts at the top.
struct Scroll {
    std::vector<Element> content;  // exactly one element
    Length width = Length::fill();
    Length height = Length::fill();
    float bar_width = 4;
    float bar_margin = 2;
    float scroller_width = 4;
    Colour scroller;
    float scroller_radius = 2;
    bool anchored_bottom = true;
    // The screen the area belongs to: an area of another screen at the same place in the tree
    // starts afresh instead of inheriting where this one was scrolled.
    std::string screen;
    // The least height the area is shown at where the room is short (a chat history keeps three
    // lines); none: the form it belongs to wants all of its content in view, which a choice of
    // forms (FirstThatFits) then measures.
    std::optional<float> least_height;
    // Where the room is short the area keeps all of its content but two wheel steps in view, and
    // at least its first item (the first child of the column it holds) whole, and is as tall as
    // its tallest item: whatever it holds is within two wheel steps and can be seen whole, and it
    // opens on something to read. A form whose area would hide more does not fit.
    bool within_reach = false;
    // Where the room is short the area is still as tall as its tallest item (a message of a
    // chat's history) when that is no taller than this, so that each can be read whole.
    std::optional<float> items_whole_up_to;
    // Where the room is short the area still shows this many of its first items whole as it
    // opens (the children of the column it holds that take room): what a decision is made with.
    std::size_t opens_showing = 0;
};

// A single-line text input of full width: it shows its value (or the placeholder while the value
// is empty); a press gives it the keyboard, each edit emits `on_change` with the whole new text
// and Enter emits `on_submit`.
struct Input {
    std::string value;
    std::string placeholder;
    float size = 14;
    FontFace font = FontFace::Regular;
    Padding padding;
    bool align_end = false;  // right-aligned text, for right-to-left languages
    Colour value_colour;
    Colour placeholder_colour;
    Colour selection;
    std::optional<Colour> background;
    style::Border border;
    std::function<UiMessage(std::string)> on_change;
    std::optional<UiMessage> on_submit;
    // What the input is known by from one view pass to the next (the chat's line, a rating's
    // comment): the keyboard stays with it wherever a pass puts it in the tree.
    std::string key;
};

// An area that reports the pointer: a press, each movement while over it, and the release.
struct MouseArea {
    std::vector<Element> content;  // exactly one element
    std::optional<UiMessage> on_press;
    std::optional<UiMessage> on_move;
    std::optional<UiMessage> on_release;
    bool pointing_hand = false;
};

// Layers drawn one above the other in the same place; the stack is as large as its largest layer.
struct Stack {
    std::vector<Element> layers;
};

// The first of its alternatives that fits the room given, measured as large as it likes along
// `axis` (along the height, at the room's width, with each scroll area at its least height); the
// last one when none fits. Only the chosen one is laid out, drawn and pressable: a screen offers
// a form that holds its decisions in view for a short window, a row of buttons a stacked form for
// a narrow one.
struct FirstThatFits {
    enum class Axis : unsigned char { Width, Height };
    std::vector<Element> alternatives;
    Axis axis = Axis::Height;
};

struct Element {
    std::variant<Space, Text, Container, Row, Column, Button, Canvas, Scroll, Input, MouseArea, Stack, FirstThatFits> node;
};

}  // namespace zanur::ui::kit
