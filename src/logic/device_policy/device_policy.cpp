#include "logic/device_policy/device_policy.hpp"

#include <algorithm>
#include <array>

#include "logic/unicode/unicode.hpp"

namespace zanur::device_policy {
namespace {

bool is_removed(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) || c == 0x2028 || c == 0x2029 ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x2069) ||
           c == 0xFEFF;
}

bool is_forbidden(char32_t c) {
    return c == U'<' || c == U'>' || c == U':' || c == U'"' || c == U'|' || c == U'?' || c == U'*';
}

bool is_separator(char32_t c) { return c == U'/' || c == U'\\'; }

const std::set<std::u32string>& reserved_names() {
    static const std::set<std::u32string> names = [] {
        std::set<std::u32string> s = {U"CON", U"PRN", U"AUX", U"NUL", U"CONIN$", U"CONOUT$"};
        for (char32_t d = U'1'; d <= U'9'; ++d) {
            s.insert(std::u32string(U"COM") + d);
            s.insert(std::u32string(U"LPT") + d);
        }
        for (char32_t sup : {U'\u00B9', U'\u00B2', U'\u00B3'}) {
            s.insert(std::u32string(U"COM") + sup);
            s.insert(std::u32string(U"LPT") + sup);
        }
        return s;
    }();
    return names;
}

constexpr std::array<std::string_view, 37> dangerous_extensions = {
    "exe", "com", "bat", "cmd", "msi", "msp", "scr", "pif", "ps1", "psm1", "vbs", "vbe", "js",
    "jse", "wsf", "wsh", "hta", "cpl", "msc", "reg", "lnk", "dll", "jar", "sh", "command", "app",
    "dmg", "pkg", "apk", "appx", "msix", "gadget", "inf", "scf", "url", "run", "bin",
};

bool reserved(const std::u32string& name) {
    std::u32string stem = name.substr(0, name.find(U'.'));
    while (!stem.empty() && stem.back() == U' ') stem.pop_back();
    return reserved_names().contains(unicode::to_upper(stem));
}

void trim_trailing(std::u32string& s) {
    while (!s.empty() && (s.back() == U'.' || s.back() == U' ')) s.pop_back();
}

// Cuts to `max` characters, keeping a short extension when there is room for a stem.
void cut_to_length(std::u32string& s, std::uint64_t max) {
    const auto dot = s.rfind(U'.');
    if (dot != std::u32string::npos && dot > 0) {
        const std::size_t ext_len = s.size() - dot;
        if (ext_len <= max_kept_extension && ext_len < max) {
            s = s.substr(0, static_cast<std::size_t>(max) - ext_len) + s.substr(dot);
            return;
        }
    }
    s.resize(static_cast<std::size_t>(std::min<std::uint64_t>(max, s.size())));
}

bool dangerous(const std::u32string& name) {
    std::size_t start = name.find(U'.');
    while (start != std::u32string::npos) {
        const std::size_t next = name.find(U'.', start + 1);
        const std::u32string piece = name.substr(start + 1, next == std::u32string::npos ? next : next - start - 1);
        const std::string lowered = unicode::encode(unicode::to_lower(piece));
        if (std::find(dangerous_extensions.begin(), dangerous_extensions.end(), lowered) != dangerous_extensions.end())
            return true;
        start = next;
    }
    return false;
}

bool content_sensitive(const ClipboardContent& content) {
    static constexpr std::array<std::string_view, 6> sensitive_formats = {
        "ExcludeClipboardContentFromMonitorProcessing",
        "CanIncludeInClipboardHistory0",
        "CanUploadToCloudClipboard0",
        "org.nspasteboard.ConcealedType",
        "org.nspasteboard.TransientType",
        "android.content.extra.IS_SENSITIVE",
    };
    if (content.sensitive) return true;
    for (const auto& f : content.formats)
        if (std::find(sensitive_formats.begin(), sensitive_formats.end(), f) != sensitive_formats.end()) return true;
    return false;
}

}  // namespace

bool is_reserved_name(std::string_view name) { return reserved(unicode::decode_lossy(name)); }

std::string replace_forbidden_chars(std::string_view name) {
    std::string out(name);
    for (char& c : out)
        if (c == '<' || c == '>' || c == ':' || c == '"' || c == '|' || c == '?' || c == '*') c = '_';
    return out;
}

SanitizedName sanitize_file_name(const IncomingFilePolicy& policy, std::string_view raw) {
    SanitizedName result;
    const std::u32string decoded = unicode::decode_lossy(raw);
    std::u32string name;
    name.reserve(decoded.size());
    for (char32_t c : decoded) {
        if (is_removed(c)) result.rejected = true;
        else name.push_back(c);
    }

    const auto ascii_letter = [](char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); };
    if (std::any_of(name.begin(), name.end(), is_separator) ||
        (name.size() >= 2 && ascii_letter(name[0]) && name[1] == U':') || (!name.empty() && name[0] == U'~') ||
        name == U"..")
        result.rejected = true;

    const auto last_sep = std::find_if(name.rbegin(), name.rend(), is_separator);
    if (last_sep != name.rend()) name.erase(name.begin(), last_sep.base());

    for (char32_t& c : name)
        if (is_forbidden(c)) c = U'_';

    trim_trailing(name);
    name.erase(name.begin(), std::find_if(name.begin(), name.end(), [](char32_t c) { return c != U' '; }));

    // Cutting to length can expose a trailing full stop or space or a reserved stem again,
    // so the checks repeat until the name is stable; a "_" prefix settles the stem for good.
    for (;;) {
        trim_trailing(name);
        if (name.empty()) return {"fichier", false, true};
        if (reserved(name)) name.insert(name.begin(), U'_');
        if (name.size() <= policy.max_name_length) break;
        cut_to_length(name, policy.max_name_length);
    }

    result.dangerous = dangerous(name);
    result.name = unicode::encode(name);
    return result;
}

Result<CheckedFile, FileCheckError> check_incoming_file(const IncomingFilePolicy& policy, std::string_view name,
                                                        std::int64_t size, bool files_allowed) {
    if (!files_allowed) return err(FileCheckError::FilesDisabled);
    if (size < 0) return err(FileCheckError::NegativeSize);
    if (size > policy.max_file_size) return err(FileCheckError::TooLarge);
    auto s = sanitize_file_name(policy, name);
    if (s.rejected) return err(FileCheckError::BadName);
    return CheckedFile{std::move(s.name), s.dangerous};
}

bool has_blocked_extension(const std::vector<std::string>& extensions, std::string_view name) {
    if (extensions.empty()) return false;
    std::u32string trimmed = unicode::decode_lossy(name);
    trim_trailing(trimmed);
    const std::string lowered = unicode::encode(unicode::to_lower(trimmed));
    for (const auto& configured : extensions) {
        // A list written as "EXE" or ".exe" still means the extension exe: matching it only as
        // written would block nothing.
        std::string_view bare = configured;
        if (bare.starts_with('.')) bare.remove_prefix(1);
        const std::string e = unicode::encode(unicode::to_lower(unicode::decode_lossy(bare)));
        if (e.empty()) continue;
        if (lowered.size() >= e.size() + 2 && lowered.ends_with(e) && lowered[lowered.size() - e.size() - 1] == '.')
            return true;
    }
    return false;
}

bool clipboard_send_allowed(const ClipboardPolicy& policy, const ClipboardContent& content) {
    if (!policy.allow_send) return false;
    return !(policy.filter_sensitive && content_sensitive(content));
}

bool clipboard_receive_allowed(const ClipboardPolicy& policy, const ClipboardContent& content) {
    if (!policy.allow_receive) return false;
    return !(policy.filter_sensitive && content_sensitive(content));
}

}  // namespace zanur::device_policy
