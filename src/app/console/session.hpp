// The console's main loop as logic: one pass takes the application object's effects, prints
// their lines, answers connection requests (from the keyboard or when the safety delay has
// passed) and runs the typed commands. Time and the typed lines come in as parameters.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/app.hpp"
#include "app/console/options.hpp"
#include "app/console/text.hpp"

namespace zanur::console {

using Instant = std::chrono::steady_clock::time_point;

// 0 interactive, 1 unattended, 2 no terminal.
inline constexpr std::uint8_t mode_interactive = 0;
inline constexpr std::uint8_t mode_unattended = 1;
inline constexpr std::uint8_t mode_no_terminal = 2;

struct ConsoleSetup {
    ConsoleLanguage language = ConsoleLanguage::English;
    ConsoleOptions options;
    bool terminal = true;  // standard input is a terminal
};

std::uint8_t console_mode(bool terminal, bool unattended);

struct Output {
    std::function<void(std::string_view)> write;  // standard output
    std::function<void()> flush;
};

class ConsoleSession {
public:
    ConsoleSession(ConsoleSetup setup, app::AppDriver& app, Output out, std::shared_ptr<std::atomic<bool>> quit);

    // One pass of the main loop at `now`, with the lines read since the last pass.
    void pass(Instant now, std::vector<std::string> lines);

    bool quit_requested() const { return quit_->load(); }
    bool session_active() const { return session_active_; }
    bool has_countdown() const { return deadline_.has_value(); }

    // The end: with a session open, stops it and pumps (silently) until it has ended, at most
    // `limit`, one pump per `period`.
    void finish(const std::function<Instant()>& now, const std::function<void(std::chrono::milliseconds)>& sleep,
                std::chrono::milliseconds limit = std::chrono::seconds(3),
                std::chrono::milliseconds period = std::chrono::milliseconds(200));

private:
    void handle_effect(Instant now, const app::UiEffect& effect);
    void on_request(Instant now, const app::fx::IncomingRequest& r);
    void on_join_request(const app::fx::JoinRequest& r);
    void on_roster(const app::fx::Roster& r);
    void answer_join(bool yes);
    void handle_line(Instant now, const std::string& line);
    void run_command(std::string_view line);
    void print(std::string_view line);
    // Writes a question that waits on its line for the answer; a line printed meanwhile goes
    // below it and the question is asked again under that line.
    void ask(std::string prompt);
    void answered();  // the answer's Enter ended the question's line
    void unknown_command();

    ConsoleSetup setup_;
    std::uint8_t mode_;
    app::AppDriver& app_;
    Output out_;
    std::shared_ptr<std::atomic<bool>> quit_;
    std::optional<Instant> deadline_;
    bool auto_accept_ = false;
    bool session_active_ = false;
    bool join_prompt_ = false;  // a join request waits for y or n
    std::optional<std::string> prompt_;  // the question waiting for its answer
    bool prompt_line_open_ = false;      // the cursor stands after the question
    std::vector<host::core::RosterEntry> roster_;
    std::vector<std::string> resumable_;  // labels of the sessions that can be resumed now
    std::unordered_map<std::uint8_t, std::string> last_line_;
};

}  // namespace zanur::console
