#include <utility>

#include "app/ui/kit/blocks.hpp"
#include "app/ui/kit/widgets.hpp"
#include "app/ui/views/view_parts.hpp"
#include "app/ui/views/views.hpp"

namespace zanur::ui {

namespace {

using kit::FontFace;

constexpr float fixed_history_height = 230;

const char* status_key(chat::Status status) {
    switch (status) {
    case chat::Status::Sent: return "chat.status.sent";
    case chat::Status::Delivered: return "chat.status.received";
    case chat::Status::Read: return "chat.status.read";
    }
    return "chat.status.sent";
}

Element bubble(const Palette& p, const app::fx::ChatMessage& m) {
    const bool outgoing = m.from_host;
    const kit::Colour fill = outgoing ? p.primary : p.surface_alt;
    const kit::Colour ink = outgoing ? p.on_primary : p.text;
    std::vector<Element> parts;
    if (!outgoing && m.sender_name) parts.push_back(plain_text(isolated(*m.sender_name), 11.5f, p.primary, FontFace::Bold));
    parts.push_back(plain_text(m.message.text, 14, ink, FontFace::Regular));
    if (outgoing) parts.push_back(plain_text(tr(p, status_key(m.message.status)), 10.5f, ink, FontFace::Bold));
    kit::Container c;
    c.content.push_back(column_of(std::move(parts), 2));
    c.padding = kit::Padding::sides(8, 12);
    c.max_width = 290;
    c.width = kit::Length::shrink();
    c.style = style::filled(fill, 14);
    const bool right = outgoing != p.rtl;
    return boxed({std::move(c)}, kit::Length::fill(), kit::Length::content(), {}, right ? kit::Align::End : kit::Align::Start,
                 kit::Align::Start);
}

// The input line and its send button, [input, send] in reading order.
Element entry_row(const ActiveSession& session, const Palette& p) {
    kit::Input input;
    input.value = session.chat_draft;
    input.placeholder = tr(p, "chat.hint");
    input.size = 14;
    input.padding = kit::Padding::sides(10, 12);
    input.align_end = p.rtl;
    input.value_colour = p.text;
    input.placeholder_colour = p.text_muted;
    input.selection = canvas::with_alpha(p.primary, 0.35f);
    input.background = p.surface_alt;
    input.border = style::Border{p.surface_alt, 0, 12};
    input.on_change = [](std::string text) -> UiMessage { return msg::ChatDraftChanged{std::move(text)}; };
    input.on_submit = msg::SendChat{};
    input.key = "chat";

    kit::Button send;
    send.content.push_back(centred_in_fill(kit::icon_canvas(kit::IconKind::Send, p.rtl ? 1 : 0, p.on_primary, 18)));
    send.width = kit::Length::fixed(44);
    send.height = kit::Length::fixed(40);
    send.style = style::tinted_button(p.primary, 12);
    send.on_press = msg::SendChat{};
    send.name = tr(p, "chat.send");

    std::vector<Element> input_row;
    input_row.push_back({std::move(input)});
    input_row.push_back({std::move(send)});
    return reading_row(p, std::move(input_row), 8);
}

Element panel_card(Element content, const Palette& p, bool expand) {
    return boxed(std::move(content), kit::Length::fill(), expand ? kit::Length::fill() : kit::Length::content(),
                 kit::Padding::all(12), kit::Align::Start, kit::Align::Start, style::card(p.surface, p.border));
}

}  // namespace

Element chat_panel(const ActiveSession& session, const Palette& p, bool expand) {
    std::vector<Element> history;
    if (session.chat_messages.empty()) history.push_back(kit::text(p, tr(p, "chat.empty"), 13, p.text_muted, FontFace::Regular));
    for (const auto& m : session.chat_messages) history.push_back(bubble(p, m));
    if (session.peer_typing) history.push_back(kit::text(p, tr(p, "chat.typing"), 12.5f, p.text_muted, FontFace::Regular));

    constexpr float scroller_lane = 10;
    kit::Scroll scroll;
    scroll.bar_width = scroller_lane;
    scroll.scroller_width = scroller_lane;
    scroll.bar_margin = 0;
    // The scroller runs down the right edge: the bubbles that sit on the right (the local user's
    // own, the technician's in a right-to-left language) keep out of its lane.
    constexpr kit::Padding history_padding{4, 4 + scroller_lane, 4, 4};
    scroll.content.push_back(boxed(column_of(std::move(history), 8), kit::Length::fill(), kit::Length::content(),
                                   history_padding, kit::Align::Start, kit::Align::Start));
    scroll.height = expand ? kit::Length::fill() : kit::Length::fixed(fixed_history_height);
    // Where the room is short the history still shows three lines of its messages, and room for
    // each message whole unless it is a long one.
    scroll.least_height = 3 * 14 * kit::line_height_factor + history_padding.top + history_padding.bottom;
    scroll.items_whole_up_to = 8 * 14 * kit::line_height_factor;
    scroll.scroller = p.neutral;

    std::vector<Element> parts;
    parts.push_back({std::move(scroll)});
    parts.push_back(entry_row(session, p));
    return panel_card(column_of(std::move(parts), 10), p, expand);
}

Element chat_entry(const ActiveSession& session, const Palette& p) { return panel_card(entry_row(session, p), p, false); }

std::optional<Element> short_chat(const ActiveSession& session, const Palette& p, ShortChat chat) {
    switch (chat) {
    case ShortChat::WithHistory:
        return chat_panel(session, p, true);
    case ShortChat::EntryOnly:
        return chat_entry(session, p);
    case ShortChat::EntryBare:
        return entry_row(session, p);
    case ShortChat::None:
        break;
    }
    return std::nullopt;
}

}  // namespace zanur::ui
