#include "app/ui/kit/blocks.hpp"

#include <algorithm>
#include <utility>

#include "app/ui/kit/widgets.hpp"

namespace zanur::ui::kit {

namespace {

constexpr float frame_side_padding = 32;
constexpr float icon_button_side = 44;
constexpr float wordmark_logo_side = 28;
constexpr Colour mark_colour = canvas::rgb(0x0f1623);

Element padded(Element content, Padding padding, Length width) {
    Container c;
    c.content.push_back(std::move(content));
    c.width = width;
    c.padding = padding;
    return {std::move(c)};
}

Element bare_text(std::string content, float size, Colour colour, FontFace font) {
    return {Text{std::move(content), size, colour, font, LineAlign::Natural}};
}

Element frame_body(const Palette& palette, Element body) {
    return scroll_area(palette, padded(std::move(body), Padding::sides(8, frame_side_padding), Length::fill()));
}

// A label and its value, shown together or not at all where an edge falls: a label at the fold
// without its value reads as if nothing followed it.
Element kept_together(std::vector<Element> label_and_value) {
    Container c;
    c.content.push_back({Column{std::move(label_and_value), 2, Align::Start}});
    c.keep_whole = true;
    return {std::move(c)};
}

Element frame_footer(const Palette& palette, Element footer) {
    Container foot;
    foot.content.push_back(std::move(footer));
    foot.width = Length::fill();
    foot.padding = Padding::sides(12, frame_side_padding);
    foot.style = style::filled(palette.background, 0);
    return {std::move(foot)};
}

}  // namespace

Element screen_frame(const Palette& palette, Element body, Element footer) {
    std::vector<Element> parts;
    parts.push_back(frame_body(palette, std::move(body)));
    parts.push_back(frame_footer(palette, std::move(footer)));
    return {Column{std::move(parts), 0, Align::Start}};
}

Element screen_frame_holding(const Palette& palette, Element body, Element held, Element footer) {
    Element scrolled = frame_body(palette, std::move(body));
    std::get<Scroll>(scrolled.node).least_height = 0;
    // The body's bottom padding and this top one keep the body's spacing between the two.
    Container holder;
    holder.content.push_back(std::move(held));
    holder.width = Length::fill();
    holder.height = Length::content();
    holder.padding = {2, frame_side_padding, 0, frame_side_padding};
    std::vector<Element> parts;
    parts.push_back(std::move(scrolled));
    parts.push_back({std::move(holder)});
    parts.push_back(frame_footer(palette, std::move(footer)));
    return {Column{std::move(parts), 0, Align::Start}};
}

Element scroll_area(const Palette& palette, Element content) {
    Scroll s;
    s.content.push_back(std::move(content));
    s.scroller = palette.neutral;
    return {std::move(s)};
}

Element mirrored_row(const Palette& palette, std::vector<Element> children) {
    if (palette.rtl) std::reverse(children.begin(), children.end());
    Container c;
    c.content.push_back({Row{std::move(children), 8, Align::Centre}});
    c.width = Length::fill();
    c.align_x = palette.rtl ? Align::End : Align::Start;
    return {std::move(c)};
}

Element wordmark(const Palette& palette) {
    std::vector<Element> parts;
    parts.push_back({Canvas{Length::fixed(wordmark_logo_side), Length::fixed(wordmark_logo_side),
                            Logo{palette.primary, mark_colour}}});
    parts.push_back(bare_text("Zanur", 16, palette.text, FontFace::Bold));
    parts.push_back(bare_text("Support", 13, palette.text_muted, FontFace::Regular));
    if (palette.rtl) std::reverse(parts.begin(), parts.end());
    return {Row{std::move(parts), 8, Align::Centre}};
}

Element icon_button(const Palette& palette, IconKind kind, std::uint8_t variant, std::optional<UiMessage> message) {
    const Colour colour = message ? palette.text : palette.text_muted;
    Container centred;
    centred.content.push_back(icon_canvas(kind, variant, colour, 20));
    centred.width = Length::fill();
    centred.height = Length::fill();
    centred.align_x = Align::Centre;
    centred.align_y = Align::Centre;
    Button b;
    b.content.push_back({std::move(centred)});
    b.width = Length::fixed(icon_button_side);
    b.height = Length::fixed(icon_button_side);
    b.style = style::filled_button(palette.neutral, palette.text_muted, palette.neutral, palette.text, 12);
    b.on_press = std::move(message);
    return {std::move(b)};
}

Element divider(const Palette& palette) {
    Container c;
    c.content.push_back(space(Length::shrink(), Length::shrink()));
    c.width = Length::fill();
    c.height = Length::fixed(1);
    c.style = style::filled(palette.border, 0);
    return {std::move(c)};
}

Element labelled_value(ColourPair colours, const Palette& palette, std::string label, std::string value, float value_size,
                       float box_height) {
    Container box;
    box.content.push_back(text(palette, std::move(value), value_size, colours.value, FontFace::Bold));
    box.height = Length::fixed(box_height);
    box.align_y = Align::Centre;
    std::vector<Element> parts;
    parts.push_back(text(palette, std::move(label), 13, colours.label, FontFace::Bold));
    parts.push_back({std::move(box)});
    return kept_together(std::move(parts));
}

Element labelled_text(ColourPair colours, const Palette& palette, std::string label, std::string value) {
    std::vector<Element> parts;
    parts.push_back(text(palette, std::move(label), 12.5f, colours.label, FontFace::Bold));
    parts.push_back(text(palette, std::move(value), 14.5f, colours.value, FontFace::Bold));
    return kept_together(std::move(parts));
}

}  // namespace zanur::ui::kit
