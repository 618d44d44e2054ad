#include "app/console/console.hpp"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "app/engine_launcher.hpp"
#include "app/entry.hpp"
#include "common/mpsc.hpp"
#include "common/thread_name.hpp"

namespace zanur::console {

namespace {

void write_to(std::FILE* f, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), f);
    if (f == stderr) std::fflush(f);
}

// "zanur-signals": waits for Ctrl+C on a runtime of its own and sets the quit flag. Owned by
// the console, which stops and joins it at the end.
class SignalWatcher {
public:
    explicit SignalWatcher(std::shared_ptr<std::atomic<bool>> quit) {
        thread_ = start_named_thread("zanur-signals", [this, quit] {
            try {
                boost::asio::signal_set signals(io_, SIGINT);
                signals.async_wait([quit](const boost::system::error_code& ec, int) {
                    if (!ec) quit->store(true);
                });
                io_.run();
            } catch (...) {
                // No runtime: the console goes on; Ctrl+C then ends the process at once.
            }
        });
    }
    ~SignalWatcher() {
        io_.stop();
        if (thread_.joinable()) thread_.join();
    }

private:
    boost::asio::io_context io_{1};
    std::jthread thread_;
};

// "zanur-stdin": sends every line typed on standard input until the input ends or the
// console is gone. It blocks in its read, so it is left detached.
bool start_line_reader(mpsc<std::string>::Sender lines) {
    try {
        std::thread([lines = std::move(lines)]() mutable {
            name_this_thread("zanur-stdin");
            std::string line;
            while (std::getline(std::cin, line))
                if (!lines.try_send(std::move(line))) return;
        }).detach();
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

ConsoleHooks system_console_hooks() {
    ConsoleHooks h;
    h.language = app::console_language_from_environment;
    h.stdin_is_terminal = [] { return ::isatty(STDIN_FILENO) == 1; };
    h.make_app = [](app::ConsoleOverride console) -> std::unique_ptr<app::AppDriver> {
        return app::app_new(app::open_settings_store(), console, app::system_environment());
    };
    h.out = [](std::string_view t) { write_to(stdout, t); };
    h.flush = [] { std::fflush(stdout); };
    h.err = [](std::string_view t) { write_to(stderr, t); };
    h.now = [] { return std::chrono::steady_clock::now(); };
    h.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    return h;
}

int run_console(std::span<const std::string> args) { return run_console(args, system_console_hooks()); }

int run_console(std::span<const std::string> args, const ConsoleHooks& hooks) {
    const ConsoleLanguage lang = hooks.language();
    auto options = parse_options(args);
    if (!options) {
        hooks.err(display_text(options.error(), lang) + "\n" + std::string(app::usage_text(lang)) + "\n");
        return 2;
    }
    if (options->help) {
        hooks.out(std::string(app::usage_text(lang)) + "\n");
        if (hooks.flush) hooks.flush();
        return 0;
    }

    const bool terminal = hooks.stdin_is_terminal();
    auto quit = std::make_shared<std::atomic<bool>>(false);
    std::optional<SignalWatcher> signals;
    if (hooks.watch_signals) {
        try {
            signals.emplace(quit);
        } catch (...) {
            hooks.err(std::string(pick(lang, "[zanur] signaux non surveillés : Ctrl+C arrête sans fermer la session\n",
                                       "[zanur] signals not watched: Ctrl+C stops without closing the session\n")));
        }
    }
    std::optional<mpsc<std::string>::Receiver> lines;
    if (terminal && hooks.read_stdin) {
        auto [tx, rx] = mpsc<std::string>::unbounded();
        if (start_line_reader(std::move(tx))) lines = std::move(rx);
    }

    hooks.out(banner_line(lang));
    const ConsoleSetup setup{lang, *options, terminal};
    if (console_mode(terminal, options->unattended) == mode_no_terminal) hooks.out(no_terminal_line(lang));
    if (hooks.flush) hooks.flush();

    auto app = hooks.make_app(app::ConsoleOverride{options->allow, true});
    {
        ConsoleSession session(setup, *app, Output{hooks.out, hooks.flush}, quit);
        while (!session.quit_requested()) {
            std::vector<std::string> typed;
            if (lines)
                while (auto l = lines->try_recv()) typed.push_back(std::move(l.value()));
            session.pass(hooks.now(), std::move(typed));
            if (hooks.flush) hooks.flush();
            if (session.quit_requested()) break;
            hooks.sleep(hooks.period);
        }
        session.finish(hooks.now, hooks.sleep, std::chrono::seconds(3), hooks.period);
    }
    app.reset();  // stops the backend
    hooks.out(std::string(pick(lang, "Arrêté.", "Stopped.")) + "\n");
    if (hooks.flush) hooks.flush();
    return 0;
}

}  // namespace zanur::console
