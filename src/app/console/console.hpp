// Console mode: the host without a window. Reads its options, prints status lines on
// standard output, answers requests from the keyboard (or by itself with --unattended) and
// runs typed commands until "quit" or Ctrl+C.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "app/console/session.hpp"

namespace zanur::console {

struct ConsoleHooks {
    std::function<ConsoleLanguage()> language;
    std::function<bool()> stdin_is_terminal;
    // Builds the application object with the console's choices.
    std::function<std::unique_ptr<app::AppDriver>(app::ConsoleOverride)> make_app;
    std::function<void(std::string_view)> out;   // standard output
    std::function<void()> flush;
    std::function<void(std::string_view)> err;   // standard error
    std::function<Instant()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
    std::chrono::milliseconds period{200};
    bool watch_signals = true;  // the Ctrl+C watcher
    bool read_stdin = true;     // the line reader (only with a terminal)
};

ConsoleHooks system_console_hooks();

// The arguments without the program path; returns 0 after a normal end or the help text,
// 2 after an option error.
int run_console(std::span<const std::string> args);
int run_console(std::span<const std::string> args, const ConsoleHooks& hooks);

}  // namespace zanur::console
