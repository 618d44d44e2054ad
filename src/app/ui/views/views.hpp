// The window's screens: pure functions of the interface state and the palette that return the
// element tree to draw. Every control only emits an interface message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/ui/kit/element.hpp"
#include "app/ui/kit/layout.hpp"
#include "app/ui/kit/palette.hpp"
#include "app/ui/state.hpp"

namespace zanur::ui {

using kit::Element;
using kit::Palette;

// The whole window and the toolkit's base colours.
Element main_view(const UiState& state);
struct WindowTheme {
    std::string name;
    kit::Colour background, text, primary, success, warning, danger;
    bool operator==(const WindowTheme&) const = default;
};
WindowTheme window_theme(const UiState& state);
bool window_is_dark(const UiState& state);
Palette palette_of(const UiState& state);

enum class TitleBarButtonKind : std::uint8_t { Settings = 0, Minimise = 1, Close = 2 };
Element title_bar_button(TitleBarButtonKind kind, UiMessage message, bool is_close);

Element incoming_request_view(const UiState& state, const Palette& palette);
Element declared_identity_row(const Palette& palette, std::string caption, std::string value);

Element home_view(const UiState& state, const Palette& palette);
Element banner_button(const Palette& palette, std::string label, bool primary, UiMessage message);
std::optional<Element> resume_banner(const UiState& state, const Palette& palette);

Element session_view(const UiState& state, const Palette& palette);
Element docked_session_view(const UiState& state, const Palette& palette);
Element dock_tab(const UiState& state, const Palette& palette);
// The folded tab's width: the chevron's alone, and while a recording is under way as wide as the
// words that say so in the window's language.
inline constexpr float folded_tab_width = 28;
float dock_tab_width(const UiState& state, const kit::TextMeasurer& measurer);
Element small_icon_button(const Palette& palette, kit::IconKind kind, UiMessage message);
Element chat_panel(const ActiveSession& session, const Palette& palette, bool expand);
// The chat panel without its history, where a short window gives a decision the history's room.
Element chat_entry(const ActiveSession& session, const Palette& palette);
// How a short form shows the chat: not at all, with its history, its entry alone, or, tightest,
// the entry without the panel's frame.
enum class ShortChat { None, WithHistory, EntryOnly, EntryBare };
// How much of its rest (what is neither held in view nor asks) a short form shows within reach: all
// of it, who is in the session and what they may do alone, or none (a line brings them back).
enum class ShortRest { All, WhoAndWhat, None };
std::optional<Element> short_chat(const ActiveSession& session, const Palette& palette, ShortChat chat);

std::optional<Element> join_card(const UiState& state, const Palette& palette, bool compact);
std::optional<Element> control_request_card(const ActiveSession& session, const Palette& palette, bool compact);
// `compact`: smaller, for the short forms; `narrow`: each name on a line of its own above its buttons,
// for the dock; `offers_reclaim`: the card offers to take control back where the screen offers it
// nowhere else; `headed`: under its heading, which a card brought by a line that named it goes
// without.
std::optional<Element> participants_card(const ActiveSession& session, const Palette& palette, bool compact, bool narrow,
                                         bool offers_reclaim = true, bool headed = true);
// What the participants card holds, without its frame: its heading and a line per participant,
// for a short form that scrolls them line by line. None with fewer than two participants.
std::vector<Element> participant_lines(const ActiveSession& session, const Palette& palette, bool compact, bool narrow,
                                       bool offers_reclaim = true);
std::optional<Element> recording_request_card(const ActiveSession& session, const Palette& palette, bool compact);
// How the cards that ask are shown: all of them whole; one at a time where the room is short, the
// first whole with its answers and each other one as a line that names the request and brings its
// card first; or each as its line, where the person brought something else first.
enum class CardsShown { Whole, FirstWhole, AsLines };
// The cards that ask, first the one brought forward. `more_lines` join the lines of the cards
// folded (the one that brings back what the cards took the room of).
std::vector<Element> cards_that_ask(const UiState& state, const Palette& palette, bool compact, CardsShown shown,
                                    std::vector<Element> more_lines = {});
// Where a short form's rest (who is in the session, what they may do) has given way to the chat
// or to the cards that ask, the line that names it (`names`) and brings it back: by hiding the
// chat, and where cards ask by folding them to their lines as well. `size`: its label's.
Element bringing_back_line(const Palette& palette, std::string names, bool cards_ask, float size = 13);
std::optional<Element> recording_card(const ActiveSession& session, const Palette& palette, bool compact);
// A recording under way in one line with its stop, for the forms that hold it in view in little room.
std::optional<Element> recording_line(const ActiveSession& session, const Palette& palette);
Element consent_card(std::uint8_t consent, const Palette& palette, bool compact);
std::optional<Element> privacy_card(Privacy privacy, const Palette& palette, bool compact);
Element small_button(const Palette& palette, std::string label, UiMessage message);

Element settings_panel(const UiState& state, const Palette& palette);
Element recap_view(const UiState& state, const Palette& palette);
Element permissions_view(const UiState& state, const Palette& palette);
Element permission_card(const Palette& palette, std::uint8_t screen, std::uint8_t accessibility, std::uint8_t kind,
                        std::string_view title_key, std::string_view hint_key);

}  // namespace zanur::ui
