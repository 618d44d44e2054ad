#include "service/supervisor.hpp"

#include <array>
#include <cerrno>
#include <cstdio>

#include "service/duration_text.hpp"

namespace zanur::service {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr milliseconds termination_wait{2'000};
constexpr milliseconds termination_retry{1'000};
constexpr milliseconds session_change_pause{500};

enum class Woken { stop, session, child, timeout, failed };

// Waits for the first of the given events and the child, in that order of priority.
Woken wait_any(WaitClock& clock, Event* stop, Event* session, ChildProcess* child, std::optional<milliseconds> limit) {
    std::array<pollfd, 3> fds{};
    std::array<Woken, 3> kinds{};
    std::size_t n = 0;
    if (stop) fds[n] = {stop->fd(), POLLIN, 0}, kinds[n++] = Woken::stop;
    if (session) fds[n] = {session->fd(), POLLIN, 0}, kinds[n++] = Woken::session;
    if (child) fds[n] = {child->wait_fd(), POLLIN, 0}, kinds[n++] = Woken::child;
    const int r = clock.poll(std::span(fds.data(), n), limit);
    if (r < 0) return Woken::failed;
    if (r == 0) return Woken::timeout;
    for (std::size_t i = 0; i < n; ++i) {
        if (fds[i].revents & (POLLIN | POLLHUP)) {
            // Only a given event is polled; the test of `session` also tells the optimiser so.
            if (kinds[i] == Woken::session && session) session->consumed();
            return kinds[i];
        }
        if (fds[i].revents & (POLLERR | POLLNVAL)) return Woken::failed;
    }
    return Woken::failed;
}

// Waits `d` unless the stop event comes first; true when it did.
bool stopped_during(const SupervisorDeps& deps, ServiceEvents& events, milliseconds d) {
    return wait_any(*deps.clock, &events.stop, nullptr, nullptr, d) == Woken::stop;
}

}  // namespace

seconds next_restart_delay(seconds used) { return 2 * std::min(used, seconds(15)); }

bool terminate_child(ChildProcess& child, ServiceEvents& events, const SupervisorDeps& deps) {
    for (;;) {
        child.terminate();
        if (wait_any(*deps.clock, nullptr, nullptr, &child, termination_wait) == Woken::child) return false;
        if (child.exit_code()) return false;
        deps.log("hôte toujours actif après sa terminaison ; nouvel essai");
        if (stopped_during(deps, events, termination_retry)) return true;
    }
}

void supervise(const ChildProgram& host, ServiceEvents& events, const SupervisorDeps& deps) {
    seconds delay{1};
    for (;;) {
        const auto started = deps.clock->now();
        auto launched = deps.launch(host);
        if (!launched) {
            deps.log("lancement impossible : " + launched.error().text + " ; nouvel essai dans " + duration_text(delay));
            if (stopped_during(deps, events, delay)) return;
            delay = next_restart_delay(delay);
            continue;
        }
        ChildProcess child = std::move(launched.value());
        const Woken woken = wait_any(*deps.clock, &events.stop, &events.session, &child, std::nullopt);
        if (woken == Woken::stop) {
            terminate_child(child, events, deps);
            return;
        }
        if (woken == Woken::session) {
            if (terminate_child(child, events, deps)) return;
            if (stopped_during(deps, events, session_change_pause)) return;
            continue;  // at once, delay unchanged
        }
        if (woken == Woken::child) {
            const auto code = child.exit_code();
            if (code && *code == 0) {
                // A host that ended normally comes back only with the next console change.
                if (wait_any(*deps.clock, &events.stop, &events.session, nullptr, std::nullopt) != Woken::session) return;
                if (stopped_during(deps, events, session_change_pause)) return;
                continue;
            }
            if (terminate_child(child, events, deps)) return;
        } else {
            deps.log("attente en échec (" + io_error_text(errno) + ") : hôte terminé");
            if (terminate_child(child, events, deps)) return;
        }
        const auto ran = deps.clock->now() - started;
        const seconds wait = std::chrono::duration_cast<seconds>(ran).count() > 59 ? seconds(1) : delay;
        deps.log("hôte terminé après " + duration_text(ran) + " ; relance dans " + duration_text(wait));
        if (stopped_during(deps, events, wait)) return;
        delay = next_restart_delay(wait);
    }
}

}  // namespace zanur::service
