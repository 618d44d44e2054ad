#include "platform/x11/keyboard.hpp"

#include "platform/input/key_map.hpp"

#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

namespace zanur::x11 {

namespace {

// Keys that are not characters: virtual key -> keysym.
struct VkSym {
    std::uint16_t vk;
    KeySym sym;
};
constexpr VkSym named_syms[] = {
    {0x08, XK_BackSpace}, {0x09, XK_Tab},       {0x0D, XK_Return},     {0x10, XK_Shift_L},   {0x11, XK_Control_L},
    {0x12, XK_Alt_L},     {0x14, XK_Caps_Lock}, {0x1B, XK_Escape},     {0x20, XK_space},     {0x21, XK_Prior},
    {0x22, XK_Next},      {0x23, XK_End},       {0x24, XK_Home},       {0x25, XK_Left},      {0x26, XK_Up},
    {0x27, XK_Right},     {0x28, XK_Down},      {0x2D, XK_Insert},     {0x2E, XK_Delete},    {0x5B, XK_Super_L},
    {0x5C, XK_Super_R},   {0x60, XK_KP_0},      {0x61, XK_KP_1},       {0x62, XK_KP_2},      {0x63, XK_KP_3},
    {0x64, XK_KP_4},      {0x65, XK_KP_5},      {0x66, XK_KP_6},       {0x67, XK_KP_7},      {0x68, XK_KP_8},
    {0x69, XK_KP_9},      {0x6A, XK_KP_Multiply}, {0x6B, XK_KP_Add},   {0x6D, XK_KP_Subtract}, {0x6E, XK_KP_Decimal},
    {0x6F, XK_KP_Divide}, {0x70, XK_F1},        {0x71, XK_F2},         {0x72, XK_F3},        {0x73, XK_F4},
    {0x74, XK_F5},        {0x75, XK_F6},        {0x76, XK_F7},         {0x77, XK_F8},        {0x78, XK_F9},
    {0x79, XK_F10},       {0x7A, XK_F11},       {0x7B, XK_F12},        {0x90, XK_Num_Lock},  {0xA0, XK_Shift_L},
    {0xA1, XK_Shift_R},   {0xA2, XK_Control_L}, {0xA3, XK_Control_R},  {0xA4, XK_Alt_L},
};

// Character keys that are neither letters nor digits, by position (evdev key code + 8).
struct PosVk {
    KeyCode kc;
    std::uint16_t vk;
};
constexpr PosVk position_vks[] = {
    {49, 0xC0}, {20, 0xBD}, {21, 0xBB}, {34, 0xDB}, {35, 0xDD}, {47, 0xBA}, {48, 0xDE},
    {51, 0xDC}, {59, 0xBC}, {60, 0xBE}, {61, 0xBF}, {94, 0xE2},
};

// Dead keys give their spacing character, as a dead key does when typed twice.
char32_t dead_key_char(KeySym sym) {
    switch (sym) {
        case XK_dead_grave: return U'`';
        case XK_dead_acute: return 0xB4;
        case XK_dead_circumflex: return U'^';
        case XK_dead_tilde: return U'~';
        case XK_dead_diaeresis: return 0xA8;
        case XK_dead_cedilla: return 0xB8;
        default: return 0;
    }
}

}  // namespace

Keyboard::Keyboard(Connection& c) : c_(c) {
    int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (XkbQueryExtension(c_.display(), &opcode, &xkb_event_, &error, &major, &minor))
        XkbSelectEvents(c_.display(), XkbUseCoreKbd, XkbMapNotifyMask | XkbNewKeyboardNotifyMask,
                        XkbMapNotifyMask | XkbNewKeyboardNotifyMask);
    refresh(true);
}

Keyboard::~Keyboard() {
    if (xkb_) XkbFreeKeyboard(xkb_, 0, True);
}

void Keyboard::refresh(bool force) {
    Display* dpy = c_.display();
    bool changed = force;
    while (XPending(dpy)) {
        XEvent e;
        XNextEvent(dpy, &e);
        if (e.type == xkb_event_ || e.type == MappingNotify) changed = true;
    }
    if (!changed && xkb_) return;
    if (xkb_) XkbFreeKeyboard(xkb_, 0, True);
    xkb_ = XkbGetMap(dpy, XkbAllClientInfoMask, XkbUseCoreKbd);
    vk_to_keycode_.fill(0);
    if (!xkb_) return;
    for (int kc = xkb_->max_key_code; kc >= xkb_->min_key_code; --kc) {
        const std::uint16_t vk = vk_for_keycode(static_cast<KeyCode>(kc));
        if (vk != 0 && vk < 256) vk_to_keycode_[vk] = static_cast<KeyCode>(kc);
    }
    for (const VkSym& n : named_syms) {
        const KeyCode kc = XKeysymToKeycode(dpy, n.sym);
        if (kc) vk_to_keycode_[n.vk] = kc;
    }
    // AltGr is the key that selects the third level; on layouts without one, the right Alt.
    KeyCode altgr = XKeysymToKeycode(dpy, XK_ISO_Level3_Shift);
    if (!altgr) altgr = XKeysymToKeycode(dpy, XK_Alt_R);
    vk_to_keycode_[input::VK_RMENU] = altgr;
}

unsigned Keyboard::group() {
    XkbStateRec state{};
    if (XkbGetState(c_.display(), XkbUseCoreKbd, &state) != Success) return 0;
    return state.group;
}

unsigned Keyboard::level3_mask() { return XkbKeysymToModifiers(c_.display(), XK_ISO_Level3_Shift); }

std::uint16_t Keyboard::vk_for_keycode(KeyCode kc) {
    if (!xkb_ || kc < xkb_->min_key_code || kc > xkb_->max_key_code) return 0;
    if (XkbKeyNumGroups(xkb_, kc) == 0) return 0;
    const KeySym base = XkbKeySymEntry(xkb_, kc, 0, 0);
    if (base >= XK_a && base <= XK_z) return static_cast<std::uint16_t>('A' + (base - XK_a));
    if (base >= XK_0 && base <= XK_9) return static_cast<std::uint16_t>('0' + (base - XK_0));
    // Digit row keys of layouts whose digits need Shift still stand for their digit.
    if (kc >= 10 && kc <= 19) return static_cast<std::uint16_t>(kc == 19 ? '0' : '1' + (kc - 10));
    if (kc == 65) return 0x20;
    for (const PosVk& p : position_vks)
        if (p.kc == kc) return p.vk;
    return 0;
}

KeyCode Keyboard::keycode_for_vk(std::uint16_t vk) {
    refresh();
    return vk < 256 ? vk_to_keycode_[vk] : 0;
}

std::uint16_t Keyboard::vk_key_scan(char16_t unit) {
    refresh();
    if (!xkb_ || (unit >= 0xD800 && unit <= 0xDFFF)) return 0xFFFF;
    const KeySym want = xkb_utf32_to_keysym(unit);
    if (want == NoSymbol) return 0xFFFF;
    const unsigned g = group();
    const unsigned l3 = level3_mask();
    std::uint16_t best = 0xFFFF;
    int best_level = 99;
    for (int kc = xkb_->min_key_code; kc <= xkb_->max_key_code; ++kc) {
        const int groups = XkbKeyNumGroups(xkb_, kc);
        if (groups == 0) continue;
        const unsigned kg = g < static_cast<unsigned>(groups) ? g : 0;
        const int width = XkbKeyGroupWidth(xkb_, kc, kg);
        // Keypad keys depend on NumLock: the main block types characters.
        if (IsKeypadKey(XkbKeySymEntry(xkb_, kc, 1, kg)) || IsKeypadKey(XkbKeySymEntry(xkb_, kc, 0, kg))) continue;
        for (int level = 0; level < width && level < 4 && level < best_level; ++level) {
            if (XkbKeySymEntry(xkb_, kc, level, kg) != want) continue;
            // Modifiers that select this level in the key's type.
            unsigned mods = 0;
            bool found = level == 0;
            const XkbKeyTypePtr type = XkbKeyKeyType(xkb_, kc, kg);
            for (int e = 0; !found && e < type->map_count; ++e) {
                const XkbKTMapEntryRec& entry = type->map[e];
                if (entry.active && entry.level == level && !(entry.mods.mask & LockMask)) {
                    mods = entry.mods.mask;
                    found = true;
                }
            }
            if (!found || (mods & ~(ShiftMask | l3)) != 0 || ((mods & l3) && l3 == 0)) continue;
            const std::uint16_t vk = vk_for_keycode(static_cast<KeyCode>(kc));
            if (vk == 0 || vk_to_keycode_[vk] != kc) continue;
            std::uint16_t shift = 0;
            if (mods & ShiftMask) shift |= 1;
            if (mods & l3) shift |= 6;
            best = static_cast<std::uint16_t>((shift << 8) | vk);
            best_level = level;
        }
    }
    return best;
}

std::uint32_t Keyboard::map_vk_to_scan(std::uint16_t vk) {
    const KeyCode kc = keycode_for_vk(vk);
    // X key codes are the kernel's key codes plus 8, which match the PC scan codes of the main block.
    return kc >= 8 ? kc - 8u : 0u;
}

int Keyboard::to_unicode(std::uint16_t vk, std::uint32_t, const std::array<std::uint8_t, 256>& state,
                         std::array<char16_t, 4>& out) {
    const KeyCode kc = keycode_for_vk(vk);
    if (!kc || !xkb_) return 0;
    const bool shift = (state[input::VK_SHIFT] | state[input::VK_LSHIFT] | state[input::VK_RSHIFT]) & 0x80;
    const bool ctrl = (state[input::VK_CONTROL] | state[input::VK_LCONTROL] | state[input::VK_RCONTROL]) & 0x80;
    const bool alt = (state[input::VK_MENU] | state[input::VK_LMENU] | state[input::VK_RMENU]) & 0x80;
    const bool caps = state[input::VK_CAPITAL] & 0x01;
    unsigned mods = 0;
    if (ctrl && alt) {
        mods |= level3_mask();
        if (mods == 0) return 0;
    } else if (ctrl || alt) {
        return 0;
    }
    if (shift) mods |= ShiftMask;
    if (caps) mods |= LockMask;
    KeySym sym = NoSymbol;
    unsigned consumed = 0;
    if (!XkbTranslateKeyCode(xkb_, kc, mods | XkbBuildCoreState(0, group()), &consumed, &sym) || sym == NoSymbol)
        return 0;
    if (const char32_t dead = dead_key_char(sym)) {
        out[0] = static_cast<char16_t>(dead);
        return -1;
    }
    const std::uint32_t cp = xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(sym));
    if (cp == 0) return 0;
    if (cp >= 0x10000) {
        out[0] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
        out[1] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        return 2;
    }
    out[0] = static_cast<char16_t>(cp);
    return 1;
}

bool Keyboard::caps_lock_toggled() {
    XkbStateRec state{};
    if (XkbGetState(c_.display(), XkbUseCoreKbd, &state) != Success) return false;
    return (state.locked_mods & LockMask) != 0;
}

}  // namespace zanur::x11
