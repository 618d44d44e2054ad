#include "app/engine_launcher.hpp"
#include "app/usage.hpp"
#include "app/web_address.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "app/rendezvous_plugin.hpp"
#include "common/log.hpp"
#include "host/input/platform_overlay.hpp"
#include "host/sound/devices.hpp"
#include "host/video/system_encoders.hpp"
#include "host/web/static_files.hpp"
#include "platform/backend.hpp"
#include "service/launch.hpp"
#include "service/probe.hpp"

extern char** environ;

namespace zanur::app {

namespace {

// No display: nothing on screen can be shared and no input can be driven.
class NoScreenProbe final : public zanur::permission::PermissionProbe {
public:
    zanur::permission::PermissionStatus permission_status() override { return {false, false}; }
    bool request_permission(std::uint8_t) override { return false; }
    void permission_action(std::uint8_t) override {}
};

using StartResult = Result<host::engine::Started, host::engine::EngineStartError>;

boost::asio::awaitable<std::optional<StartResult>> run_engine(host::context::EngineConfig config, host::engine::HostPlatform platform,
                                                              Runtime& runtime) {
    co_return co_await host::engine::run(std::move(config), std::move(platform), runtime);
}

}  // namespace

host::engine::HostPlatform display_platform(const std::string& display, bool local_system,
                                      const std::function<void(std::string_view)>& diagnostics,
                                      ConsoleLanguage language) {
    const bool french = language == ConsoleLanguage::French;
    host::engine::HostPlatform p;
    p.clock = std::make_shared<SystemClock>();
    p.random = std::make_unique<OsRandom>();
    if (!display.empty()) {
        platform::BackendOptions options;
        options.display = display;
        options.runs_as_local_system = local_system;
        if (auto backend = platform::open_backend(options)) {
            auto& b = *backend.value();
            p.capturer = b.new_capturer();
            // Video: the H.264 encoder of the media layer (and the 4:4:4 one once built in).
            p.encoders = host::video::system_encoders();
            p.input = b.new_injector();
            p.permissions = b.new_permission_probe();
            p.cursor_source = b.new_cursor_source();
            p.idle = b.new_idle_probe();
            p.lightener = b.new_lightener();
            p.clipboard = b.new_clipboard();
            // System sound to the controller and its microphone on the speakers.
            p.sound = host::sound::platform_sound(backend.value());
            // RandR switches display modes; the virtual screens report X11's refusal when a
            // session asks for them. X11 can keep no window out of the screen's capture, so a
            // privacy shield could never be shown here: none is offered, and sessions leave
            // "host-privacy" out of what they announce.
            p.display_modes = b.new_display_mode();
            p.virtual_display = b.new_virtual_display();
            // The technician's pointer and strokes are drawn on this screen. X11 has no hook that
            // holds back the local keyboard and mouse, so no blocker: sessions do not offer a
            // block that could only fail.
            p.overlay = host::input::make_platform_overlay(nullptr, b.start_overlay({}));
            if (diagnostics && !p.capturer)
                diagnostics(french ? "[zanur] affichage " + display + " : capture de l'écran impossible"
                                   : "[zanur] display " + display + ": the screen cannot be captured");
            if (diagnostics && !p.input)
                diagnostics(french ? "[zanur] affichage " + display + " : commande à distance impossible"
                                   : "[zanur] display " + display + ": no remote control possible");
            return p;
        }
        if (diagnostics)
            diagnostics(french ? "[zanur] affichage " + display + " injoignable : écran non partagé"
                               : "[zanur] display " + display + " unreachable: screen not shared");
    }
    p.permissions = std::make_unique<NoScreenProbe>();
    return p;
}

EngineLauncher engine_launcher(LaunchOptions options) {
    return [options = std::move(options)](host::context::EngineConfig config) -> std::optional<LaunchedEngine> {
        std::unique_ptr<Runtime> runtime;
        try {
            runtime = std::make_unique<Runtime>();
        } catch (...) {
            return std::nullopt;
        }
        host::engine::HostPlatform platform = options.platform ? options.platform() : host::engine::HostPlatform{};
        platform.listen = options.listen;
        auto started = boost::asio::co_spawn(runtime->context().get_executor(),
                                             run_engine(std::move(config), std::move(platform), *runtime),
                                             boost::asio::use_future);
        std::optional<StartResult> result;
        try {
            result = started.get();
        } catch (...) {
        }
        if (!result || !*result) {
            runtime->stop();
            return std::nullopt;
        }
        return LaunchedEngine{std::move(runtime), std::move(result->value().handle)};
    };
}

void open_url(const std::string& url, std::function<void(std::string_view)> say) {
    // Checked here too, so that no caller can hand the handler anything else; the address is
    // one argument of the handler, never a shell's text.
    if (!is_openable_web_address(url)) return;
    // The service's host runs as the administrator: the browser opens as the console's user.
    if (service::is_local_system()) {
        service::LogindSessions sessions;
        (void)service::open_url_as_user(url, sessions);
        return;
    }
    std::thread([url, say = std::move(say)] {
        std::string program = "xdg-open";
        std::string address = url;
        char* argv[] = {program.data(), address.data(), nullptr};
        pid_t pid = 0;
        int status = 0;
        const bool started = ::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) == 0;
        if (started && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
        if (!say) return;
        // Nothing opens and the window cannot tell: say so. A browser refuses to run as root,
        // which is the usual reason when the window itself does.
        std::string line = std::string(log::in_language("[zanur] le navigateur n'a pas ouvert ", "[zanur] the browser did not open ")) + url;
        if (started && WIFEXITED(status))
            line += std::string(log::in_language(" (xdg-open a fini avec le code ", " (xdg-open ended with code ")) +
                    std::to_string(WEXITSTATUS(status)) + ")";
        else if (!started)
            line += std::string(log::in_language(" (xdg-open introuvable)", " (no xdg-open)"));
        if (::geteuid() == 0)
            line += log::in_language(" : un navigateur ne tourne pas en root, ouvrez l'adresse en tant qu'utilisateur",
                                     ": browsers do not run as root, open the address as your user");
        say(line);
    }).detach();
}

AppEnvironment system_environment() {
    AppEnvironment e;
    e.language = console_language_from_environment();
    e.diagnostics = [](std::string_view line) {
        std::string l(line);
        l += '\n';
        std::fwrite(l.data(), 1, l.size(), stderr);
        std::fflush(stderr);
    };
    LaunchOptions launch;
    launch.listen.web_root = host::web::resolve_web_root();
    const bool local_system = e.checks.is_local_system();
    launch.platform = [local_system, diagnostics = e.diagnostics, language = e.language] {
        const char* display = std::getenv("DISPLAY");
        return display_platform(display ? display : "", local_system, diagnostics, language);
    };
    e.launch_engine = engine_launcher(std::move(launch));
    e.clock = std::make_shared<SystemClock>();
    e.steady_now = [] { return std::chrono::steady_clock::now(); };
    e.random = std::make_shared<OsRandom>();
    e.env = read_backend_env;
    e.open_url = [say = e.diagnostics](const std::string& url) { open_url(url, say); };
    e.screen_permission = [] { return std::uint8_t{0}; };
    e.power_watch = [] { return power_watch::new_state(); };
    auto rendezvous = rendezvous_config();
    e.rating_client = rating_client(rendezvous);
    e.observer_address = rendezvous::observer_addr(rendezvous);
    e.start_rendezvous = rendezvous_starter(std::move(rendezvous));
    return e;
}

}  // namespace zanur::app
