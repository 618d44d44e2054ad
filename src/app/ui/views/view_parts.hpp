// Small pieces the window's screens share: translated texts, reading-order rows, spaces, the
// clock texts of durations and countdowns, and the isolation of texts a peer supplied.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ui/kit/element.hpp"
#include "app/ui/kit/palette.hpp"
#include "app/ui/state.hpp"

namespace zanur::ui {

// The window's own title bar, above every screen but the dock.
inline constexpr float title_bar_height = 46;

std::string tr(const kit::Palette& palette, std::string_view key);
std::string tr_with(const kit::Palette& palette, std::string_view key, std::string_view placeholder,
                    std::string_view value);

// A text without a container: it takes its own width.
kit::Element plain_text(std::string content, float size, kit::Colour colour, kit::FontFace font);
// A caption and its colon as the language writes it: French puts a space before the colon.
std::string with_colon(const kit::Palette& palette, std::string caption);
// Items of a list joined by the language's own comma (Arabic, Urdu and Persian "،", Chinese and
// Japanese "、").
std::string listed(const kit::Palette& palette, const std::vector<std::string>& items);
// Children in the listed order, reversed for right-to-left languages.
kit::Element reading_row(const kit::Palette& palette, std::vector<kit::Element> children, float spacing,
                         kit::Align align_y = kit::Align::Centre);
kit::Element column_of(std::vector<kit::Element> children, float spacing);
// Buttons side by side at the reading end of their line, or one above the other there when
// the line is too narrow for them in this language.
kit::Element buttons_at_reading_end(const kit::Palette& palette, std::vector<kit::Element> buttons, float spacing);
// Buttons sharing their line in reading order, or one above the other where the line is too
// narrow for their labels in this language.
kit::Element sharing_a_line(const kit::Palette& palette, std::vector<kit::Element> buttons, float spacing);
kit::Element vertical_gap(float height);
kit::Element fill_width();
// An element of zero size that still takes part in its column's spacing.
kit::Element nothing();
kit::Element boxed(kit::Element content, kit::Length width, kit::Length height, kit::Padding padding,
                   kit::Align align_x, kit::Align align_y, std::optional<style::ContainerStyle> style = {});
kit::Element centred_in_fill(kit::Element content);
// Content of full width shown whole or not at all where an edge falls: a heading and what it
// heads, which must not be read apart.
kit::Element kept_whole(kit::Element content);
// A screen's scrolling body starts at its top when the screen opens: this unanchors the scroll
// area of a kit scroll area or screen frame and names the screen it belongs to.
kit::Element from_top(kit::Element scrolling, std::string screen);
// A scroll area of a short form, opening at its top: its items, `spacing` apart, keep out of the
// scroller's lane down its right edge (where a right-to-left line would end under it), and stay
// within two wheel steps where `within_reach` (kit::Scroll::within_reach).
kit::Element reach_area(const kit::Palette& palette, std::vector<kit::Element> items, float spacing, std::string screen,
                        bool within_reach);
// A screen whose decisions stay in view: as designed (`designed`, the whole body) where the window
// holds all of it, else the rest of the body (`rest`) scrolls above the decisions (`held`) and
// the footer. Without a decision to hold, the screen as designed.
kit::Element screen_holding(const kit::Palette& palette, std::vector<kit::Element> designed, std::vector<kit::Element> rest,
                            std::vector<kit::Element> held, kit::Element footer, float spacing, std::string screen);

// Whole seconds from `from` to `to`, 0 when `to` is earlier.
std::uint64_t whole_seconds(Instant from, Instant to);
// mm:ss below an hour, h…h:mm:ss from 3600 seconds on, every field with at least two digits.
std::string clock_text(std::uint64_t seconds);
// m:ss, minutes without padding.
std::string minutes_text(std::uint64_t seconds);
// The session code's seconds left at the last tick.
std::uint64_t temp_code_remaining(const UiState& state);
// What a refused session code says: while the service is online it is busy and asked again (the
// application asks until a code comes), else it is out of reach.
std::string_view code_refusal_key(const UiState& state);

// Who holds control of the session now, which the banner, the header and the status lines all
// name from the same roster: the technician the roster marks as controller, the local user who
// took control, or nobody (control taken back from every technician). Before the first roster
// arrives the session's own technician holds it.
struct InControl {
    enum class Kind { LocalUser, Technician, Nobody };
    Kind kind = Kind::Technician;
    // The technician the session names: the one in control, else the first one present.
    std::string technician;
};
InControl in_control(const ActiveSession& session);
// "techControls" while a technician holds control, "youControl" otherwise.
std::string_view control_line_key(const InControl& control);
// Whether the participants card offers to take control back from the technician who has it:
// the one way the screen offers it then, worded once.
bool reclaim_offered(const ActiveSession& session);

// A text a peer chose, stripped of bidirectional controls and drawn as an isolate, so that it
// cannot reorder the text around it.
std::string isolated(std::string_view peer_text);

// A line of full width that opens what it names: `leading` (a marker), the label (in letters of
// `size`), and a chevron at the reading end.
kit::Element opening_line(const kit::Palette& palette, std::vector<kit::Element> leading, std::string label, UiMessage message,
                          float size = 13);

// A button whose face has no words (an icon) with the name of what it does.
kit::Element named(kit::Element button, std::string name);
// Whether the copy button that sends `press` made the copy of the last 2 seconds: that button
// says so, and no other.
bool just_copied(const UiState& state, const msg::Copy& press);

}  // namespace zanur::ui
