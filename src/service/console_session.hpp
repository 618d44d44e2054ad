// The session at the machine's console, as the login manager (logind) publishes it: the active
// session of seat0, its user and its X display.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace zanur::service {

struct ConsoleSession {
    std::string id;
    uid_t uid = 0;
    std::string user;
    std::string display;     // ":0", empty when the session has none
    bool user_class = true;  // false for the login screen's own session
};

class SessionSource {
public:
    virtual ~SessionSource() = default;
    // None when no session is attached to the console.
    virtual std::optional<ConsoleSession> console_session() = 0;
};

// Reads logind's state files under `run_dir` (/run/systemd): seats/seat0 names the active
// session, sessions/<id> describes it.
class LogindSessions final : public SessionSource {
public:
    explicit LogindSessions(std::filesystem::path run_dir = "/run/systemd") : run_dir_(std::move(run_dir)) {}
    std::optional<ConsoleSession> console_session() override;
    const std::filesystem::path& run_dir() const { return run_dir_; }

private:
    std::filesystem::path run_dir_;
};

}  // namespace zanur::service
