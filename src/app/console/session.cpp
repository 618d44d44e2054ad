#include "app/console/session.hpp"

#include <utility>

#include "common/text.hpp"

namespace zanur::console {

using namespace app;

std::uint8_t console_mode(bool terminal, bool unattended) {
    if (unattended) return mode_unattended;
    return terminal ? mode_interactive : mode_no_terminal;
}

ConsoleSession::ConsoleSession(ConsoleSetup setup, AppDriver& app, Output out,
                               std::shared_ptr<std::atomic<bool>> quit)
    : setup_(std::move(setup)),
      mode_(console_mode(setup_.terminal, setup_.options.unattended)),
      app_(app),
      out_(std::move(out)),
      quit_(std::move(quit)) {}

void ConsoleSession::print(std::string_view line) {
    std::string l = prompt_line_open_ ? "\n" : "";
    l += line;
    l += '\n';
    prompt_line_open_ = false;
    out_.write(l);
    if (prompt_) ask(*prompt_);
}

void ConsoleSession::ask(std::string prompt) {
    out_.write(prompt);
    if (out_.flush) out_.flush();
    prompt_ = std::move(prompt);
    prompt_line_open_ = true;
}

void ConsoleSession::answered() {
    prompt_.reset();
    prompt_line_open_ = false;
}

void ConsoleSession::unknown_command() { print(pick(setup_.language, "Commande inconnue (help).", "Unknown command (help).")); }

void ConsoleSession::pass(Instant now, std::vector<std::string> lines) {
    for (const auto& effect : app_.pump()) handle_effect(now, effect);
    if (deadline_ && auto_accept_ && now >= *deadline_) {
        app_.update(cmd::AcceptRequest{setup_.options.allow});
        deadline_.reset();
    }
    for (const auto& line : lines) handle_line(now, line);
}

void ConsoleSession::on_request(Instant now, const fx::IncomingRequest& r) {
    const auto l = setup_.language;
    if (std::exchange(prompt_line_open_, false)) out_.write("\n");
    prompt_.reset();  // a newer request replaces the one asked about
    out_.write(request_lines(l, r));
    const std::uint8_t m = r.approval_required ? (setup_.terminal ? mode_interactive : mode_no_terminal) : mode_;
    if (m == mode_no_terminal) {
        app_.update(cmd::RefuseRequest{});
        print(std::string("  ") + std::string(pick(l, "Refusée (aucun terminal).", "Rejected (no terminal).")));
        return;
    }
    deadline_ = now + r.safety_delay;
    auto_accept_ = r.approval_required ? false : setup_.options.unattended;
    if (m == mode_interactive) ask(std::string("  ") + std::string(pick(l, "Accepter ? [o/N]", "Accept? [y/N]")) + " ");
}

void ConsoleSession::on_join_request(const fx::JoinRequest& r) {
    const auto l = setup_.language;
    if (std::exchange(prompt_line_open_, false)) out_.write("\n");
    out_.write(join_request_line(l, r.request));
    const std::uint8_t m = r.request.temporary_code ? (setup_.terminal ? mode_interactive : mode_no_terminal) : mode_;
    if (m == mode_no_terminal) {
        app_.update(cmd::RefuseJoin{});
        print(std::string("  ") + std::string(pick(l, "Refusée (aucun terminal).", "Rejected (no terminal).")));
        return;
    }
    if (m == mode_unattended) {
        app_.update(cmd::AnswerJoin{host::core::JoinDecision::View});
        print(std::string("  ") + std::string(pick(l, "Acceptée (spectateur).", "Accepted (viewer).")));
        return;
    }
    join_prompt_ = true;
    ask(std::string("  ") + std::string(pick(l, "Accepter en spectateur ? [o/N]", "Accept as viewer? [y/N]")) + " ");
}

void ConsoleSession::answer_join(bool yes) {
    join_prompt_ = false;
    answered();
    if (yes) app_.update(cmd::AnswerJoin{host::core::JoinDecision::View});
    else app_.update(cmd::RefuseJoin{});
}

// Every arrival and departure is printed, so that nobody watches unseen.
void ConsoleSession::on_roster(const fx::Roster& r) {
    for (const auto& line : roster_change_lines(setup_.language, roster_, r.participants)) print(line);
    roster_ = r.participants;
}

void ConsoleSession::handle_effect(Instant now, const UiEffect& effect) {
    const auto l = setup_.language;
    if (auto* r = std::get_if<fx::IncomingRequest>(&effect)) {
        on_request(now, *r);
    } else if (auto* j = std::get_if<fx::JoinRequest>(&effect)) {
        on_join_request(*j);
    } else if (std::holds_alternative<fx::JoinRequestClosed>(effect)) {
        // Closed before an answer here: the joiner left or the session ended.
        if (join_prompt_) {
            prompt_.reset();
            print(pick(l, "Demande close.", "Request closed."));
        }
        join_prompt_ = false;
    } else if (auto* roster = std::get_if<fx::Roster>(&effect)) {
        on_roster(*roster);
    } else if (std::holds_alternative<fx::RequestClosed>(effect)) {
        if (deadline_ && !join_prompt_) prompt_.reset();
        deadline_.reset();
    } else if (std::holds_alternative<fx::SessionStarted>(effect)) {
        session_active_ = true;
        if (!join_prompt_) prompt_.reset();
        deadline_.reset();
    } else if (auto* rec = std::get_if<fx::RecordingRequested>(&effect)) {
        print(rec->name + " " +
              std::string(pick(l, "demande à enregistrer la session : refusé en mode console.",
                               "asks to record the session: rejected in console mode.")));
        app_.update(cmd::AnswerRecording{false});
    } else if (auto* resumable = std::get_if<fx::ResumableSessions>(&effect)) {
        resumable_.clear();
        for (const auto& entry : resumable->entries) resumable_.push_back(entry.label);
    } else if (std::holds_alternative<fx::SessionEnded>(effect)) {
        app_.update(cmd::SubmitRatings{});
        session_active_ = false;
        if (join_prompt_) prompt_.reset();
        join_prompt_ = false;
        roster_.clear();
    }

    auto line = status_line(l, effect);
    if (!line) return;
    if (printed_on_change(effect)) {
        auto& last = last_line_[kind(effect)];
        if (last == *line) return;
        last = *line;
    }
    print(*line);
}

namespace {

bool is_yes(const std::string& line) {
    std::string lower = line;
    for (auto& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower == "o" || lower == "y" || lower == "oui" || lower == "yes";
}

}  // namespace

void ConsoleSession::handle_line(Instant now, const std::string& raw) {
    const std::string line(text::trim_whitespace_and_bom(raw));
    if (join_prompt_) {
        answer_join(is_yes(line));
        return;
    }
    if (deadline_ && !auto_accept_) {
        answered();
        if (is_yes(line)) {
            auto_accept_ = true;
            if (now < *deadline_) {
                const auto left = std::chrono::duration_cast<std::chrono::seconds>(*deadline_ - now).count() + 1;
                print("  " + std::string(pick(setup_.language, "Acceptation dans", "Accepting in")) + " " +
                      std::to_string(left) + " s…");
            }
        } else {
            app_.update(cmd::RefuseRequest{});
            deadline_.reset();
            auto_accept_ = false;
        }
        return;
    }
    prompt_line_open_ = false;  // the Enter of a command ended the line
    run_command(line);
}

void ConsoleSession::run_command(std::string_view line) {
    if (line.empty()) return;
    const auto blank = line.find(' ');
    const std::string_view word = line.substr(0, blank);
    const std::string_view argument = blank == std::string_view::npos ? std::string_view{} : line.substr(blank + 1);
    if (word == "stop" && session_active_) {
        app_.update(cmd::StopSession{});
    } else if (word == "pause" && session_active_) {
        app_.update(cmd::SetPaused{true});
    } else if (word == "resume" && session_active_) {
        app_.update(cmd::SetPaused{false});
    } else if (word == "msg" && session_active_ && !argument.empty()) {
        app_.update(cmd::SendChat{std::string(argument)});
    } else if (word == "regen") {
        app_.update(cmd::RegeneratePassword{});
    } else if (word == "code") {
        app_.update(cmd::RequestSessionCode{});
    } else if (word == "nocode") {
        app_.update(cmd::RevokeSessionCode{});
    } else if (word == "noresume") {
        app_.update(cmd::CloseResume{});
        // Said here, as the person typed it: what the host will no longer let back in.
        out_.write(forgotten_line(setup_.language, resumable_));
        resumable_.clear();
    } else if (word == "quit" || word == "exit") {
        quit_->store(true);
    } else if (word == "help") {
        print(usage_text(setup_.language));
    } else {
        unknown_command();
    }
}

void ConsoleSession::finish(const std::function<Instant()>& now,
                            const std::function<void(std::chrono::milliseconds)>& sleep,
                            std::chrono::milliseconds limit, std::chrono::milliseconds period) {
    if (!session_active_) return;
    app_.update(cmd::StopSession{});
    const Instant end = now() + limit;
    while (now() < end) {
        bool ended = false;
        for (const auto& effect : app_.pump())
            if (std::holds_alternative<fx::SessionEnded>(effect)) ended = true;
        if (ended) break;
        sleep(period);
    }
}

}  // namespace zanur::console
