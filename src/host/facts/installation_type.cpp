#include "host/facts/installation_type.hpp"

#include <string>
#include <string_view>

#include "logic/unicode/unicode.hpp"

namespace zanur::host::facts {

namespace {

bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

bool parse_installation_type(std::span<const std::uint8_t> output) {
    const std::string text = unicode::valid_utf8(
        std::string_view(reinterpret_cast<const char*>(output.data()), output.size()));
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        std::string_view line(text.data() + pos, nl - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.find("InstallationType") != std::string_view::npos) {
            std::size_t end = line.size();
            while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
            std::size_t begin = end;
            while (begin > 0 && line[begin - 1] != ' ' && line[begin - 1] != '\t') --begin;
            const auto word = line.substr(begin, end - begin);
            if (ascii_iequal(word, "core") || ascii_iequal(word, "server")) return true;
        }
        pos = nl + 1;
    }
    return false;
}

}  // namespace zanur::host::facts
