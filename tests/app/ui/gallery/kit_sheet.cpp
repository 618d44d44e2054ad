#include "app/ui/gallery/kit_sheet.hpp"

#include "app/ui/kit/blocks.hpp"
#include "app/ui/kit/widgets.hpp"
#include "app/ui/translations.hpp"

namespace zanur::test {

using namespace zanur::ui::kit;

namespace {

constexpr ui::Language hindi = 4;
constexpr ui::Language bengali = 8;
constexpr ui::Language arabic_language = 0;

Element column(std::vector<Element> children, float spacing) { return {Column{std::move(children), spacing, Align::Start}}; }

}  // namespace

Element kit_sheet(const Palette& p, const std::string& accept_suffix) {
    const auto tr = [&](std::string_view key) { return ui::translate(p.language, key); };
    std::vector<Element> body;
    body.push_back(wordmark(p));
    body.push_back(text(p, tr("incomingTitle"), 18, p.text, FontFace::Bold));
    body.push_back(paragraph(p, tr("incomingWarning"), 13, p.text_muted, FontFace::Regular));
    {
        std::vector<Element> badges;
        badges.push_back(badge(tr("presence.online"), p.success, p.success_soft, FontFace::Bold));
        badges.push_back(badge(tr("unverified"), p.danger, p.danger_soft, FontFace::Bold));
        badges.push_back(dot(10, p.success));
        body.push_back(mirrored_row(p, std::move(badges)));
    }
    {
        std::vector<Element> values;
        values.push_back(labelled_value({p.text_muted, p.text}, p, tr("yourId"), "123 456 789", 26, 40));
        values.push_back(divider(p));
        values.push_back(labelled_text({p.text_muted, p.text}, p, tr("declaredName"), "Ada Lovelace"));
        // Texts of three scripts the window must shape: Hindi, Bengali and Arabic.
        values.push_back(text(p, ui::translate(hindi, "accept") + " · " + ui::translate(hindi, "settings"), 15, p.text, FontFace::Regular));
        values.push_back(text(p, ui::translate(bengali, "accept") + " · " + ui::translate(bengali, "settings"), 15, p.text, FontFace::Regular));
        values.push_back(text(p, ui::translate(arabic_language, "accept") + " · " + ui::translate(arabic_language, "settings"), 15, p.text, FontFace::Regular));
        body.push_back(card(p, 16, column(std::move(values), 8)));
    }
    {
        std::vector<Element> chips;
        chips.push_back(chip(p, "FR", true, Length::shrink(), ui::msg::SetLanguage{1}));
        chips.push_back(chip(p, "EN", false, Length::shrink(), ui::msg::SetLanguage{2}));
        chips.push_back(chip(p, "AR", false, Length::shrink(), ui::msg::SetLanguage{0}));
        body.push_back(mirrored_row(p, std::move(chips)));
    }
    body.push_back(toggle_row(p, true, tr("requireApproval"), ui::msg::SetRequireApproval{false}));
    body.push_back(toggle_row(p, false, tr("maskCopied"), ui::msg::SetMaskCopied{true}));
    body.push_back(checkbox_row(p, true, tr("permFiles"), ui::msg::TogglePermission{access::Permission::Files}));
    body.push_back(checkbox_row(p, false, tr("permClipboard"), ui::msg::TogglePermission{access::Permission::Clipboard}));
    {
        std::vector<Element> icons;
        icons.push_back(icon_button(p, IconKind::Copy, 0, ui::msg::Copy{ui::CopyTarget::Id}));
        icons.push_back(icon_button(p, IconKind::Refresh, 0, ui::msg::NewPassword{}));
        icons.push_back(icon_button(p, IconKind::Settings, 0, std::nullopt));
        body.push_back(mirrored_row(p, std::move(icons)));
    }
    body.push_back(secondary_button(p, tr("reject"), ui::msg::RejectRequest{}));
    body.push_back(secondary_button(p, tr("cancel"), std::nullopt));
    body.push_back(primary_button(p, tr("stop"), std::uint8_t(IconKind::Stop), 0, true, ui::msg::StopSession{}));

    std::vector<Element> footer;
    footer.push_back(primary_button(p, tr("accept") + accept_suffix, std::uint8_t(IconKind::Check), 0, false, ui::msg::AcceptRequest{}));
    footer.push_back(primary_button(p, tr("accept"), no_icon, 0, false, std::nullopt));
    return screen(p, screen_frame(p, column(std::move(body), 12), column(std::move(footer), 8)));
}

}  // namespace zanur::test
