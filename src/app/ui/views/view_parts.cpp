#include "app/ui/views/view_parts.hpp"

#include <algorithm>
#include <cstdio>

#include "app/ui/kit/blocks.hpp"
#include "app/ui/kit/widgets.hpp"
#include "app/ui/translations.hpp"
#include "logic/unicode/unicode.hpp"

namespace zanur::ui {

std::string tr(const kit::Palette& palette, std::string_view key) { return translate(palette.language, key); }

std::string tr_with(const kit::Palette& palette, std::string_view key, std::string_view placeholder,
                    std::string_view value) {
    return translate_with(palette.language, key, placeholder, value);
}

kit::Element plain_text(std::string content, float size, kit::Colour colour, kit::FontFace font) {
    return {kit::Text{std::move(content), size, colour, font, kit::LineAlign::Natural}};
}

std::string with_colon(const kit::Palette& palette, std::string caption) {
    return std::move(caption) + (palette.language == app::language_fr ? " :" : ":");
}

std::string listed(const kit::Palette& palette, const std::vector<std::string>& items) {
    constexpr ui::Language chinese = 3, japanese = 12;
    const std::string_view comma = palette.rtl ? "\u060c " : palette.language == chinese || palette.language == japanese ? "\u3001" : ", ";
    std::string joined;
    for (const std::string& item : items) {
        if (!joined.empty()) joined += comma;
        joined += item;
    }
    return joined;
}

kit::Element reading_row(const kit::Palette& palette, std::vector<kit::Element> children, float spacing,
                         kit::Align align_y) {
    if (palette.rtl) std::reverse(children.begin(), children.end());
    return {kit::Row{std::move(children), spacing, align_y}};
}

kit::Element column_of(std::vector<kit::Element> children, float spacing) {
    return {kit::Column{std::move(children), spacing, kit::Align::Start}};
}

kit::Element buttons_at_reading_end(const kit::Palette& palette, std::vector<kit::Element> buttons, float spacing) {
    std::vector<kit::Element> side_by_side{fill_width()};
    side_by_side.insert(side_by_side.end(), buttons.begin(), buttons.end());
    kit::Column stacked{std::move(buttons), spacing, palette.rtl ? kit::Align::Start : kit::Align::End};
    kit::Container line;
    line.content.push_back({std::move(stacked)});
    line.width = kit::Length::fill();
    line.align_x = palette.rtl ? kit::Align::Start : kit::Align::End;
    kit::FirstThatFits choice;
    choice.axis = kit::FirstThatFits::Axis::Width;
    choice.alternatives.push_back(reading_row(palette, std::move(side_by_side), spacing));
    choice.alternatives.push_back({std::move(line)});
    return {std::move(choice)};
}

kit::Element sharing_a_line(const kit::Palette& palette, std::vector<kit::Element> buttons, float spacing) {
    kit::FirstThatFits choice;
    choice.axis = kit::FirstThatFits::Axis::Width;
    choice.alternatives.push_back(reading_row(palette, buttons, spacing));
    choice.alternatives.push_back(column_of(std::move(buttons), spacing));
    return {std::move(choice)};
}

kit::Element vertical_gap(float height) { return kit::space(kit::Length::shrink(), kit::Length::fixed(height)); }

kit::Element fill_width() { return kit::space(kit::Length::fill(), kit::Length::shrink()); }

kit::Element nothing() { return kit::space(kit::Length::fixed(0), kit::Length::fixed(0)); }

kit::Element boxed(kit::Element content, kit::Length width, kit::Length height, kit::Padding padding,
                   kit::Align align_x, kit::Align align_y, std::optional<style::ContainerStyle> style) {
    kit::Container c;
    c.content.push_back(std::move(content));
    c.width = width;
    c.height = height;
    c.padding = padding;
    c.align_x = align_x;
    c.align_y = align_y;
    c.style = std::move(style);
    return {std::move(c)};
}

kit::Element centred_in_fill(kit::Element content) {
    return boxed(std::move(content), kit::Length::fill(), kit::Length::fill(), {}, kit::Align::Centre,
                 kit::Align::Centre);
}

kit::Element kept_whole(kit::Element content) {
    kit::Element box = boxed(std::move(content), kit::Length::fill(), kit::Length::content(), {}, kit::Align::Start,
                             kit::Align::Start);
    std::get<kit::Container>(box.node).keep_whole = true;
    return box;
}

kit::Element from_top(kit::Element scrolling, std::string screen) {
    kit::Scroll* scroll = std::get_if<kit::Scroll>(&scrolling.node);
    if (auto* column = std::get_if<kit::Column>(&scrolling.node); column && !column->children.empty())
        scroll = std::get_if<kit::Scroll>(&column->children.front().node);
    if (scroll) {
        scroll->anchored_bottom = false;
        scroll->screen = std::move(screen);
    }
    return scrolling;
}

kit::Element reach_area(const kit::Palette& palette, std::vector<kit::Element> items, float spacing, std::string screen,
                        bool within_reach) {
    kit::Element area = kit::scroll_area(palette, column_of(std::move(items), spacing));
    auto& scroll = std::get<kit::Scroll>(area.node);
    scroll.content.front() = boxed(std::move(scroll.content.front()), kit::Length::fill(), kit::Length::content(),
                                   {0, scroll.bar_width + scroll.bar_margin, 0, 0}, kit::Align::Start, kit::Align::Start);
    scroll.within_reach = within_reach;
    return from_top(std::move(area), std::move(screen));
}

kit::Element screen_holding(const kit::Palette& palette, std::vector<kit::Element> designed, std::vector<kit::Element> rest,
                            std::vector<kit::Element> held, kit::Element footer, float spacing, std::string screen) {
    kit::Element as_designed = from_top(kit::screen_frame(palette, column_of(std::move(designed), spacing), footer), screen);
    if (held.empty()) return as_designed;
    kit::FirstThatFits forms;
    forms.alternatives.push_back(std::move(as_designed));
    forms.alternatives.push_back(from_top(kit::screen_frame_holding(palette, column_of(std::move(rest), spacing),
                                                                    column_of(std::move(held), spacing), std::move(footer)),
                                          std::move(screen)));
    return {std::move(forms)};
}

std::uint64_t whole_seconds(Instant from, Instant to) {
    if (to <= from) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(to - from).count());
}

std::string clock_text(std::uint64_t s) {
    char buffer[48];
    if (s > 3599) {
        std::snprintf(buffer, sizeof buffer, "%02llu:%02llu:%02llu", static_cast<unsigned long long>(s / 3600),
                      static_cast<unsigned long long>(s / 60 % 60), static_cast<unsigned long long>(s % 60));
    } else {
        std::snprintf(buffer, sizeof buffer, "%02llu:%02llu", static_cast<unsigned long long>(s / 60 % 60),
                      static_cast<unsigned long long>(s % 60));
    }
    return buffer;
}

std::string minutes_text(std::uint64_t s) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%llu:%02llu", static_cast<unsigned long long>(s / 60),
                  static_cast<unsigned long long>(s % 60));
    return buffer;
}

std::uint64_t temp_code_remaining(const UiState& state) {
    if (!state.temp_code || !state.temp_code_since) return 0;
    const std::uint64_t elapsed = whole_seconds(*state.temp_code_since, state.now);
    return elapsed > state.temp_code->validity_s ? 0 : state.temp_code->validity_s - elapsed;
}

std::string_view code_refusal_key(const UiState& state) { return state.presence == 0 ? "idBusy" : "idUnreachable"; }

InControl in_control(const ActiveSession& session) {
    InControl control;
    const auto& roster = session.participants;
    const auto controller = std::find_if(roster.begin(), roster.end(), [](const auto& p) { return p.is_controller; });
    if (controller != roster.end()) control.technician = controller->name;
    else if (!roster.empty() && !session.controller_id) control.technician = roster.front().name;
    else control.technician = session.technician;  // no roster yet, or a controller it does not list
    if (session.local_control) control.kind = InControl::Kind::LocalUser;
    else if (controller == roster.end() && !roster.empty() && !session.controller_id) control.kind = InControl::Kind::Nobody;
    return control;
}

bool reclaim_offered(const ActiveSession& session) {
    return session.participants.size() >= 2 && session.controller_id && !session.local_control;
}

std::string_view control_line_key(const InControl& control) {
    return control.kind == InControl::Kind::Technician ? "techControls" : "youControl";
}

std::string isolated(std::string_view peer_text) {
    std::u32string text = unicode::decode_lossy(peer_text);
    const auto is_bidi_control = [](char32_t c) {
        return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
    };
    std::erase_if(text, is_bidi_control);
    // First strong isolate ... pop directional isolate.
    text.insert(text.begin(), char32_t{0x2068});
    text.push_back(char32_t{0x2069});
    return unicode::encode(text);
}

kit::Element opening_line(const kit::Palette& palette, std::vector<kit::Element> leading, std::string label, UiMessage message,
                          float size) {
    std::vector<kit::Element> row = std::move(leading);
    row.push_back(boxed(kit::text(palette, std::move(label), size, palette.text, kit::FontFace::Bold), kit::Length::fill(),
                        kit::Length::content(), {}, kit::Align::Start, kit::Align::Start));
    row.push_back(kit::icon_canvas(kit::IconKind::Chevron, palette.rtl ? 1 : 0, palette.text_muted, 12));
    kit::Button b;
    b.content.push_back(reading_row(palette, std::move(row), 8));
    b.width = kit::Length::fill();
    b.padding = kit::Padding::sides(7, 12);
    b.style = style::outline_button(palette.surface, palette.neutral, palette.text, palette.border);
    b.on_press = std::move(message);
    return {std::move(b)};
}

kit::Element named(kit::Element button, std::string name) {
    if (auto* b = std::get_if<kit::Button>(&button.node)) b->name = std::move(name);
    return button;
}

bool just_copied(const UiState& state, const msg::Copy& press) {
    return state.copied_at && state.copied_by == press && whole_seconds(*state.copied_at, state.now) < 2;
}

}  // namespace zanur::ui
