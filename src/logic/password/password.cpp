#include "logic/password/password.hpp"

#include <algorithm>
#include <array>

#include "common/text.hpp"
#include "logic/unicode/unicode.hpp"

namespace zanur::password {
namespace {

constexpr std::array<std::u32string_view, 4> reference_rows = {
    U"01234567890123456789",
    U"abcdefghijklmnopqrstuvwxyz",
    U"azertyuiopqsdfghjklmwxcvbn",
    U"qwertyuiopasdfghjklzxcvbnm",
};

// Weak passwords seen again and again in leaked lists, French and English.
constexpr std::array<std::string_view, 35> common_passwords = {
    "password",   "password1",  "passw0rd",   "12345678",   "123456789",  "1234567890", "11111111",
    "00000000",   "87654321",   "qwertyui",   "qwertyuiop", "azertyuiop", "azerty123",  "qwerty123",
    "iloveyou",   "sunshine",   "princess",   "football",   "baseball",   "superman",   "starwars",
    "whatever",   "trustno1",   "letmein1",   "welcome1",   "abc12345",   "1q2w3e4r",   "1qaz2wsx",
    "zaq12wsx",   "q1w2e3r4",   "motdepasse", "bienvenue",  "changeme",   "computer",   "chocolate",
};

bool is_separator(char32_t c) {
    return c == U'-' || c == U'.' || c == U'/' || c == U':' || c == U'[' || c == U']' || c == U'_';
}

bool repeats(const std::u32string& n) {
    const std::size_t c = n.size();
    if (c < 3) return false;
    for (std::size_t p = 1; p <= c / 3; ++p) {
        bool periodic = true;
        for (std::size_t i = p; i < c && periodic; ++i) periodic = n[i] == n[i % p];
        if (periodic) return true;
    }
    return false;
}

bool in_sequence(const std::u32string& n) {
    if (n.size() < 6) return false;
    std::u32string reversed(n.rbegin(), n.rend());
    bool found = false;
    for (auto row : reference_rows) {
        std::u32string both(row);
        both.append(row.rbegin(), row.rend());
        if (both.find(n) != std::u32string::npos || both.find(reversed) != std::u32string::npos) found = true;
    }
    unicode::wipe(reversed);
    return found;
}

bool is_common(const std::u32string& n) {
    std::string bytes = unicode::encode(n);
    auto listed = [](std::string_view s) {
        return std::find(common_passwords.begin(), common_passwords.end(), s) != common_passwords.end();
    };
    bool found = listed(bytes);
    if (!found) {
        std::string_view cut(bytes);
        while (!cut.empty() && !(cut.back() >= 'a' && cut.back() <= 'z')) cut.remove_suffix(1);
        found = !cut.empty() && listed(cut);
    }
    unicode::wipe(bytes);
    return found;
}

}  // namespace

std::string_view display_text(PasswordError e) {
    switch (e) {
        case PasswordError::RandomUnavailable: return "source d'aléa indisponible";
        case PasswordError::NoAcceptableCandidate: break;
    }
    return "aucun mot de passe conforme n'a pu être tiré";
}

Verdict is_acceptable(std::string_view text) {
    std::u32string decoded = unicode::decode_lossy(text);
    std::u32string lowered = unicode::to_lower(decoded);
    unicode::wipe(decoded);
    std::u32string n;
    n.reserve(lowered.size());
    for (char32_t c : lowered)
        if (!text::is_white_space(c) && !is_separator(c)) n.push_back(c);
    unicode::wipe(lowered);

    Verdict v = Verdict::Acceptable;
    if (repeats(n)) v = Verdict::Repetition;
    else if (in_sequence(n)) v = Verdict::Sequence;
    else if (is_common(n)) v = Verdict::CommonPassword;
    unicode::wipe(n);
    return v;
}

Result<std::string, PasswordError> generate(RandomSource& random) {
    for (int attempt = 0; attempt < draw_limit; ++attempt) {
        std::string candidate;
        candidate.reserve(length);
        for (std::size_t i = 0; i < length; ++i) {
            auto index = random.below(static_cast<std::uint32_t>(alphabet.size()));
            if (!index) {
                unicode::wipe(candidate);
                return err(PasswordError::RandomUnavailable);
            }
            candidate += *index < alphabet.size() ? alphabet[*index] : 'a';
        }
        if (is_acceptable(candidate) == Verdict::Acceptable) return candidate;
        unicode::wipe(candidate);
    }
    return err(PasswordError::NoAcceptableCandidate);
}

Result<std::string, PasswordError> generate_code(RandomSource& random) {
    std::string code;
    for (int i = 0; i < 9; ++i) {
        const std::uint32_t range = i == 0 ? 9 : 10;
        auto v = random.below(range);
        if (!v) return err(PasswordError::RandomUnavailable);
        const std::uint32_t digit = i == 0 ? 1 + *v : *v;
        code += *v < range ? static_cast<char>('0' + digit) : '0';
    }
    return code;
}

std::string format_grouped(std::string_view text) {
    const std::u32string chars = unicode::decode_lossy(text);
    std::u32string out;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        if (i > 0 && i % 4 == 0) out.push_back(U'\u00B7');
        out.push_back(chars[i]);
    }
    return unicode::encode(out);
}

std::string format_code(std::string_view text) {
    if (text.size() != 9 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::string(text);
    std::string out(text.substr(0, 3));
    out += ' ';
    out += text.substr(3, 3);
    out += ' ';
    out += text.substr(6, 3);
    return out;
}

}  // namespace zanur::password
