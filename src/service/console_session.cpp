#include "service/console_session.hpp"

#include <charconv>
#include <fstream>
#include <map>

namespace zanur::service {

namespace {

// KEY=value lines, as logind writes its state files.
std::map<std::string, std::string> read_state_file(const std::filesystem::path& path) {
    std::map<std::string, std::string> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        out.emplace(line.substr(0, eq), line.substr(eq + 1));
    }
    return out;
}

// Session ids are short names of letters and digits; anything else is not looked up.
bool plain_session_id(const std::string& id) {
    if (id.empty() || id.size() > 64) return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    return true;
}

}  // namespace

std::optional<ConsoleSession> LogindSessions::console_session() {
    auto seat = read_state_file(run_dir_ / "seats" / "seat0");
    const std::string id = seat["ACTIVE"];
    if (!plain_session_id(id)) return std::nullopt;
    auto session = read_state_file(run_dir_ / "sessions" / id);
    if (session.empty()) return std::nullopt;
    ConsoleSession out;
    out.id = id;
    const std::string uid = session.count("UID") ? session["UID"] : seat["ACTIVE_UID"];
    unsigned long value = 0;
    const auto [end, ec] = std::from_chars(uid.data(), uid.data() + uid.size(), value);
    if (ec != std::errc() || end != uid.data() + uid.size() || uid.empty()) return std::nullopt;
    out.uid = static_cast<uid_t>(value);
    out.user = session["USER"];
    out.display = session["DISPLAY"];
    out.user_class = session["CLASS"].empty() || session["CLASS"] == "user";
    return out;
}

}  // namespace zanur::service
