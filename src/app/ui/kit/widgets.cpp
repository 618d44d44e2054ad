#include "app/ui/kit/widgets.hpp"

#include <algorithm>
#include <utility>

#include "app/ui/kit/pointer.hpp"

namespace zanur::ui::kit {

namespace {

constexpr float primary_height = 52;
constexpr float secondary_height = 46;
constexpr float chip_height = 34;
constexpr float button_radius = 14;
constexpr float chip_radius = 17;
constexpr float row_label_size = 14.5f;
constexpr float switch_width = 46;
constexpr float switch_height = 26;
constexpr float knob_diameter = 18;
constexpr float box_side = 24;
constexpr float check_side = 16;

Element filled_centred(Element content) {
    Container c;
    c.content.push_back(std::move(content));
    c.width = Length::fill();
    c.height = Length::fill();
    c.align_x = Align::Centre;
    c.align_y = Align::Centre;
    return {std::move(c)};
}

Element row_of(std::vector<Element> children, float spacing, bool reversed) {
    if (reversed) std::reverse(children.begin(), children.end());
    return {Row{std::move(children), spacing, Align::Centre}};
}

Text label(std::string content, float size, Colour colour, FontFace font) {
    return Text{std::move(content), size, colour, font, LineAlign::Natural};
}

// The look of a control not yet pressable: the neutral background, whatever the button's own.
style::ButtonStyle not_yet_pressable(const Palette& palette, float radius) {
    return style::tinted_button(palette.neutral, radius);
}

// Letters and icons in `colour`, all through `element`.
void recolour(Element& element, Colour colour) {
    if (auto* t = std::get_if<Text>(&element.node)) t->colour = colour;
    if (auto* c = std::get_if<Canvas>(&element.node)) {
        if (auto* icon = std::get_if<Icon>(&c->program)) icon->colour = colour;
    }
    for (Element& child : children_of(element)) recolour(child, colour);
}

}  // namespace

Element space(Length width, Length height) { return {Space{width, height}}; }

Element container(Element content) {
    Container c;
    c.content.push_back(std::move(content));
    return {std::move(c)};
}

Element icon_canvas(IconKind kind, std::uint8_t variant, Colour colour, float side) {
    return {Canvas{Length::fixed(side), Length::fixed(side), Icon{colour, kind, variant}}};
}

Element text(const Palette& palette, std::string content, float size, Colour colour, FontFace font) {
    Container c;
    c.content.push_back({label(std::move(content), size, colour, font)});
    c.width = Length::fill();
    c.align_x = palette.rtl ? Align::End : Align::Start;
    return {std::move(c)};
}

Element paragraph(const Palette& palette, std::string content, float size, Colour colour, FontFace font) {
    Text t = label(std::move(content), size, colour, font);
    t.lines = palette.rtl ? LineAlign::Natural : LineAlign::Centre;
    Container c;
    c.content.push_back({std::move(t)});
    c.width = Length::fill();
    c.align_x = Align::Centre;
    return {std::move(c)};
}

Element badge(std::string content, Colour text_colour, Colour background, FontFace font) {
    Container c;
    c.content.push_back({label(std::move(content), 12, text_colour, font)});
    c.width = Length::shrink();
    c.height = Length::shrink();
    c.padding = Padding::sides(2, 8);
    c.style = style::filled(background, 8);
    return {std::move(c)};
}

Element card(const Palette& palette, float padding, Element content) {
    Container c;
    c.content.push_back(std::move(content));
    c.width = Length::fill();
    c.padding = Padding::all(padding);
    c.style = style::card(palette.surface, palette.border);
    c.frame_gives_way = true;
    return {std::move(c)};
}

Element screen(const Palette& palette, Element content) {
    Container c;
    c.content.push_back(std::move(content));
    c.width = Length::fill();
    c.height = Length::fill();
    c.style = style::filled(palette.background, 0);
    return {std::move(c)};
}

Element dot(float diameter, Colour colour) {
    Container c;
    c.content.push_back(space(Length::shrink(), Length::shrink()));
    c.width = Length::fixed(diameter);
    c.height = Length::fixed(diameter);
    c.style = style::dot(colour, diameter);
    return {std::move(c)};
}

Element primary_button(const Palette& palette, std::string label_text, std::uint8_t icon, std::uint8_t icon_variant,
                       bool danger, std::optional<UiMessage> message) {
    const Colour background = danger ? palette.danger_strong : palette.primary;
    const Colour foreground = danger ? canvas::white : palette.on_primary;
    // Kit labels carry their own colour, so a disabled button's label takes the muted colour here.
    const Colour label_colour = message ? foreground : palette.text_muted;
    std::vector<Element> children;
    if (icon != no_icon) children.push_back(icon_canvas(static_cast<IconKind>(icon), icon_variant, label_colour, 20));
    children.push_back({label(std::move(label_text), 16, label_colour, FontFace::Bold)});
    Button b;
    b.content.push_back(filled_centred(row_of(std::move(children), 10, palette.rtl)));
    b.width = Length::fill();
    b.height = Length::fixed(primary_height);
    b.style = style::filled_button(palette.neutral, palette.text_muted, background, foreground, button_radius);
    b.on_press = std::move(message);
    return {std::move(b)};
}

Element secondary_button(const Palette& palette, std::string label_text, std::optional<UiMessage> message) {
    Button b;
    const Colour label_colour = message ? palette.text : palette.text_muted;
    b.content.push_back(filled_centred({label(std::move(label_text), 15, label_colour, FontFace::Bold)}));
    b.width = Length::fill();
    b.height = Length::fixed(secondary_height);
    b.style = message ? style::outline_button(palette.surface, palette.neutral, palette.text, palette.border)
                      : not_yet_pressable(palette, button_radius);
    b.on_press = std::move(message);
    return {std::move(b)};
}

Element chip(const Palette& palette, std::string_view label_text, bool selected, Length width, UiMessage message) {
    const Colour background = selected ? palette.text : palette.neutral;
    const Colour label_colour = selected ? palette.background : palette.text;
    Button b;
    b.content.push_back(filled_centred({label(std::string(label_text), 13, label_colour, FontFace::Bold)}));
    b.width = width;
    b.height = Length::fixed(chip_height);
    b.padding = Padding::sides(0, 10);
    b.style = style::filled_button(background, label_colour, background, label_colour, chip_radius);
    b.on_press = std::move(message);
    return {std::move(b)};
}

Element toggle_row(const Palette& palette, bool on, std::string label_text, UiMessage message) {
    // The knob stands at the right when exactly one of "on" and right-to-left holds.
    const bool knob_right = on != palette.rtl;
    Container knob_lane;
    knob_lane.content.push_back(dot(knob_diameter, on ? palette.on_primary : palette.surface));
    knob_lane.width = Length::fill();
    knob_lane.align_x = knob_right ? Align::End : Align::Start;
    Container track;
    track.content.push_back({std::move(knob_lane)});
    track.width = Length::fixed(switch_width);
    track.height = Length::fixed(switch_height);
    track.padding = Padding::all(4);
    track.style = style::switch_track(palette.text_muted, palette.primary, on);

    std::vector<Element> children;
    children.push_back(text(palette, std::move(label_text), row_label_size, palette.text, FontFace::Regular));
    children.push_back({std::move(track)});
    Button b;
    b.content.push_back(row_of(std::move(children), 12, palette.rtl));
    b.width = Length::fill();
    b.padding = Padding::sides(8, 12);
    b.style = style::plain_button();
    b.on_press = std::move(message);
    return {std::move(b)};
}

Element checkbox_row(const Palette& palette, bool checked, std::string label_text, UiMessage message) {
    Container box;
    box.content.push_back(checked ? icon_canvas(IconKind::Check, 0, palette.on_primary, check_side)
                                  : space(Length::fixed(check_side), Length::fixed(check_side)));
    box.width = Length::fixed(box_side);
    box.height = Length::fixed(box_side);
    box.align_x = Align::Centre;
    box.align_y = Align::Centre;
    box.style = style::selectable_box(palette.surface, palette.text_muted, palette.primary, checked, 7);

    std::vector<Element> children;
    children.push_back({std::move(box)});
    children.push_back(text(palette, std::move(label_text), row_label_size, palette.text, FontFace::Regular));
    Button b;
    b.content.push_back(row_of(std::move(children), 12, palette.rtl));
    b.width = Length::fill();
    b.padding = Padding::sides(6, 0);
    b.style = style::plain_button();
    b.on_press = std::move(message);
    return {std::move(b)};
}

void show_held(Element& root, const UiMessage& held, const Palette& palette) {
    if (auto* b = std::get_if<Button>(&root.node); b && b->on_press == held) {
        b->style = not_yet_pressable(palette, b->style(style::ButtonStatus::Active).border.radius);
        for (Element& child : b->content) recolour(child, palette.text_muted);
        return;
    }
    auto* area = std::get_if<MouseArea>(&root.node);
    if (area && (area->on_press ? area->on_press : area->on_release) == held) {
        for (Element& child : area->content) recolour(child, palette.text_muted);
        return;
    }
    for (Element& child : children_of(root)) show_held(child, held, palette);
}

}  // namespace zanur::ui::kit
