#include "platform/sim/keyboard.hpp"

namespace zanur::sim {

namespace {

// Keys that are not characters, with their scan codes (identical in both layouts).
struct NamedScan {
    std::uint16_t vk, scan;
};
constexpr NamedScan named_scans[] = {
    {0x08, 0x0E}, {0x09, 0x0F}, {0x0D, 0x1C}, {0x10, 0x2A}, {0x11, 0x1D}, {0x12, 0x38}, {0x14, 0x3A},
    {0x1B, 0x01}, {0x20, 0x39}, {0x21, 0x49}, {0x22, 0x51}, {0x23, 0x4F}, {0x24, 0x47}, {0x25, 0x4B},
    {0x26, 0x48}, {0x27, 0x4D}, {0x28, 0x50}, {0x2D, 0x52}, {0x2E, 0x53}, {0x5B, 0x5B}, {0x5C, 0x5C},
    {0x60, 0x52}, {0x61, 0x4F}, {0x62, 0x50}, {0x63, 0x51}, {0x64, 0x4B}, {0x65, 0x4C}, {0x66, 0x4D},
    {0x67, 0x47}, {0x68, 0x48}, {0x69, 0x49}, {0x6A, 0x37}, {0x6B, 0x4E}, {0x6D, 0x4A}, {0x6E, 0x53},
    {0x6F, 0x35}, {0x70, 0x3B}, {0x71, 0x3C}, {0x72, 0x3D}, {0x73, 0x3E}, {0x74, 0x3F}, {0x75, 0x40},
    {0x76, 0x41}, {0x77, 0x42}, {0x78, 0x43}, {0x79, 0x44}, {0x7A, 0x57}, {0x7B, 0x58}, {0x90, 0x45},
    {0xA0, 0x2A}, {0xA1, 0x36}, {0xA2, 0x1D}, {0xA3, 0x1D}, {0xA4, 0x38}, {0xA5, 0x38},
};

// Scan codes of the letter keys by their US position.
constexpr char16_t us_letter_rows[] = u"qwertyuiopasdfghjklzxcvbnm";
constexpr std::uint16_t us_letter_scans[] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19,
                                             0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26,
                                             0x2C, 0x2D, 0x2E, 0x2F, 0x30, 0x31, 0x32};

void add_letters(std::vector<SimKey>& keys, bool german) {
    for (int i = 0; i < 26; ++i) {
        char16_t c = us_letter_rows[i];
        if (german && c == u'y') c = u'z';
        else if (german && c == u'z') c = u'y';
        SimKey k;
        k.vk = static_cast<std::uint16_t>(c - u'a' + 'A');
        k.scan = us_letter_scans[i];
        k.normal = c;
        k.shifted = static_cast<char16_t>(c - u'a' + u'A');
        k.caps = true;
        if (german && c == u'q') k.altgr = u'@';
        if (german && c == u'e') k.altgr = u'\u20AC';
        if (german && c == u'm') k.altgr = u'\u00B5';
        keys.push_back(k);
    }
}

std::vector<SimKey> us_layout() {
    std::vector<SimKey> keys;
    add_letters(keys, false);
    const char16_t digits_shifted[] = u")!@#$%^&*(";
    for (int d = 0; d < 10; ++d)
        keys.push_back({static_cast<std::uint16_t>('0' + d), static_cast<std::uint16_t>(d == 0 ? 0x0B : 0x01 + d),
                        static_cast<char16_t>(u'0' + d), digits_shifted[d], 0, false, false});
    const SimKey oem[] = {
        {0xBA, 0x27, u';', u':'}, {0xBB, 0x0D, u'=', u'+'}, {0xBC, 0x33, u',', u'<'}, {0xBD, 0x0C, u'-', u'_'},
        {0xBE, 0x34, u'.', u'>'}, {0xBF, 0x35, u'/', u'?'}, {0xC0, 0x29, u'`', u'~'}, {0xDB, 0x1A, u'[', u'{'},
        {0xDC, 0x2B, u'\\', u'|'}, {0xDD, 0x1B, u']', u'}'}, {0xDE, 0x28, u'\'', u'"'}, {0x20, 0x39, u' ', u' '},
    };
    keys.insert(keys.end(), std::begin(oem), std::end(oem));
    return keys;
}

std::vector<SimKey> de_layout() {
    std::vector<SimKey> keys;
    add_letters(keys, true);
    const char16_t shifted[] = u"=!\"\u00A7$%&/()";
    const char16_t altgr[] = {u'}', 0, u'\u00B2', u'\u00B3', 0, 0, 0, u'{', u'[', u']'};
    for (int d = 0; d < 10; ++d)
        keys.push_back({static_cast<std::uint16_t>('0' + d), static_cast<std::uint16_t>(d == 0 ? 0x0B : 0x01 + d),
                        static_cast<char16_t>(u'0' + d), shifted[d], altgr[d], false, false});
    const SimKey oem[] = {
        {0xDB, 0x0C, u'\u00DF', u'?', u'\\'},        {0xDD, 0x0D, u'\u00B4', u'`', 0, false, true},
        {0xBA, 0x1A, u'\u00FC', u'\u00DC', 0, true}, {0xBB, 0x1B, u'+', u'*', u'~'},
        {0xC0, 0x27, u'\u00F6', u'\u00D6', 0, true}, {0xDE, 0x28, u'\u00E4', u'\u00C4', 0, true},
        {0xDC, 0x29, u'^', u'\u00B0', 0, false, true}, {0xBF, 0x2B, u'#', u'\''},
        {0xBC, 0x33, u',', u';'},                    {0xBE, 0x34, u'.', u':'},
        {0xBD, 0x35, u'-', u'_'},                    {0xE2, 0x56, u'<', u'>', u'|'},
        {0x20, 0x39, u' ', u' '},
    };
    keys.insert(keys.end(), std::begin(oem), std::end(oem));
    return keys;
}

}  // namespace

SimKeyboardLayout::SimKeyboardLayout(std::string_view name) : keys_(name == "de" ? de_layout() : us_layout()) {}

std::uint16_t SimKeyboardLayout::vk_key_scan(char16_t unit) {
    for (const SimKey& k : keys_) {
        if (k.normal == unit) return k.vk;
        if (k.shifted == unit) return static_cast<std::uint16_t>(0x100 | k.vk);
        if (k.altgr != 0 && k.altgr == unit) return static_cast<std::uint16_t>(0x600 | k.vk);
    }
    return 0xFFFF;
}

std::uint32_t SimKeyboardLayout::map_vk_to_scan(std::uint16_t vk) {
    for (const SimKey& k : keys_)
        if (k.vk == vk) return k.scan;
    for (const NamedScan& n : named_scans)
        if (n.vk == vk) return n.scan;
    return 0;
}

int SimKeyboardLayout::to_unicode(std::uint16_t vk, std::uint32_t, const std::array<std::uint8_t, 256>& state,
                                  std::array<char16_t, 4>& out) {
    const bool shift = (state[0x10] | state[0xA0] | state[0xA1]) & 0x80;
    const bool ctrl = (state[0x11] | state[0xA2] | state[0xA3]) & 0x80;
    const bool alt = (state[0x12] | state[0xA4] | state[0xA5]) & 0x80;
    const bool caps = state[0x14] & 0x01;
    for (const SimKey& k : keys_) {
        if (k.vk != vk) continue;
        char16_t c;
        if (ctrl && alt) {
            c = k.altgr;
        } else if (ctrl || alt) {
            return 0;
        } else {
            const bool upper = k.caps ? (shift != caps) : shift;
            c = upper ? k.shifted : k.normal;
        }
        if (c == 0) return 0;
        out[0] = c;
        return (!shift && !(ctrl && alt) && k.dead_normal) ? -1 : 1;
    }
    return 0;
}

}  // namespace zanur::sim
