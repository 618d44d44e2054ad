#include "app/display_probe.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string_view>
#include <vector>

#ifdef ZANUR_HAVE_X11
#include <X11/Xlib.h>
#endif

namespace zanur::app {

namespace {

enum class Platform { X, Wayland };

bool is_set(const std::optional<std::string>& v) { return v && !v->empty(); }

// The platforms the toolkit tries, in its order: those QT_QPA_PLATFORM lists, else Wayland first
// in a Wayland session, then X. None when the list names a platform of another kind.
std::optional<std::vector<Platform>> platforms_tried(const EnvironmentReader& env) {
    std::vector<Platform> tried;
    if (const auto chosen = env("QT_QPA_PLATFORM"); is_set(chosen)) {
        std::string_view rest = *chosen;
        while (!rest.empty()) {
            const auto end = rest.find(';');
            const std::string_view item = rest.substr(0, end);
            const std::string_view name = item.substr(0, item.find(':'));  // options follow a colon
            if (name == "xcb") tried.push_back(Platform::X);
            else if (name.starts_with("wayland")) tried.push_back(Platform::Wayland);
            else if (!name.empty()) return std::nullopt;
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 1);
        }
        return tried;
    }
    if (is_set(env("WAYLAND_DISPLAY")) || env("XDG_SESSION_TYPE") == "wayland") tried.push_back(Platform::Wayland);
    tried.push_back(Platform::X);
    return tried;
}

// Where the compositor's socket lies, as its client library finds it.
std::optional<std::string> wayland_socket(const std::string& name, const EnvironmentReader& env) {
    if (name.starts_with('/')) return name;
    const auto runtime = env("XDG_RUNTIME_DIR");
    if (!is_set(runtime)) return std::nullopt;
    return *runtime + "/" + name;
}

}  // namespace

DisplayReach system_display_reach() {
    DisplayReach reach;
    reach.x_opens = [](const std::string& name) {
#ifdef ZANUR_HAVE_X11
        Display* display = XOpenDisplay(name.c_str());
        if (!display) return false;
        XCloseDisplay(display);
        return true;
#else
        (void)name;
        return true;  // no X client here: the toolkit finds out for itself
#endif
    };
    reach.wayland_answers = [](const std::string& path) {
        sockaddr_un address{};
        if (path.size() >= sizeof address.sun_path) return false;
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.data(), path.size());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        const bool answered = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return answered;
    };
    return reach;
}

std::optional<std::string> window_display_failure(const EnvironmentReader& env, const DisplayReach& reach,
                                                  ConsoleLanguage language) {
    const auto tried = platforms_tried(env);
    if (!tried || tried->empty()) return std::nullopt;
    const bool french = language == ConsoleLanguage::French;
    std::string failed;
    for (const Platform platform : *tried) {
        std::string what;
        if (platform == Platform::X) {
            const auto name = env("DISPLAY");
            if (is_set(name) && reach.x_opens(*name)) return std::nullopt;
            what = is_set(name) ? "DISPLAY=" + *name : french ? "DISPLAY n'est pas défini" : "DISPLAY is not set";
        } else {
            const auto named = env("WAYLAND_DISPLAY");
            const std::string name = is_set(named) ? *named : "wayland-0";
            const auto socket = wayland_socket(name, env);
            if (socket && reach.wayland_answers(*socket)) return std::nullopt;
            what = "WAYLAND_DISPLAY=" + name;
        }
        if (failed.find(what) != std::string::npos) continue;
        if (!failed.empty()) failed += ", ";
        failed += what;
    }
    return french ? "[zanur] la fenêtre ne peut ouvrir aucun écran (" + failed + ") : mode console."
                  : "[zanur] the window cannot open a display (" + failed + "): console mode.";
}

}  // namespace zanur::app
