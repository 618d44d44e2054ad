#include "app/ui/kit/palette.hpp"

namespace zanur::ui::kit {

using canvas::rgb;
using canvas::with_alpha;

namespace {

constexpr Language arabic = 0;
constexpr Language urdu = 9;
constexpr Language persian = 17;

}  // namespace

bool is_rtl(Language language) { return language == arabic || language == urdu || language == persian; }

Palette light_palette(Language language) {
    return Palette{rgb(0xf3f4f6), rgb(0xffffff), rgb(0xf3f4f6), rgb(0xe3e6eb), rgb(0x0f1623), rgb(0x5b6577),
                   rgb(0xe8eaee), rgb(0xe7f5ee), rgb(0x0b6a48), rgb(0xf5b335), rgb(0x0f1623), rgb(0xa62626),
                   with_alpha(rgb(0xd64545), 0.10f), rgb(0xc13333), language, is_rtl(language)};
}

Palette dark_palette(Language language) {
    return Palette{rgb(0x0f1623), rgb(0x182131), rgb(0x223046), rgb(0x2a3a52), rgb(0xf3f4f6), rgb(0x9aa5b8),
                   rgb(0x2a384f), rgb(0x123a2c), rgb(0x6fd9ae), rgb(0xf5b335), rgb(0x0f1623), rgb(0xff8f86),
                   with_alpha(rgb(0xff6b5e), 0.16f), rgb(0xc13333), language, is_rtl(language)};
}

Palette palette_for(bool dark, Language language) { return dark ? dark_palette(language) : light_palette(language); }

}  // namespace zanur::ui::kit
