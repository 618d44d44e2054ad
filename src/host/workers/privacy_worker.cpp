#include "host/workers/privacy_worker.hpp"

#include <algorithm>
#include <chrono>
#include <set>

#include "common/log.hpp"

namespace zanur::host::workers {

namespace {

namespace dm = vexo::messages::display_msg;

dm::PrivacyResult privacy_off(std::optional<std::string> reason = std::nullopt) {
    dm::PrivacyResult r;
    r.reason = std::move(reason);
    r.ok = true;
    return r;
}

dm::PrivacyResult privacy_on(bool block_input) {
    dm::PrivacyResult r;
    r.ok = true;
    r.on = true;
    r.block_input = block_input;
    return r;
}

std::uint64_t session_of(const PrivacyMessage& m) {
    return std::get<PrivacyWorkerRequest>(m).connection;
}

}  // namespace

PrivacyState::PrivacyState(std::unique_ptr<zanur::overlay::PrivacyShield> shield, PrivacyTexts texts, PrivacyNotifier notify)
    : shield_(std::move(shield)), texts_(std::move(texts)), notify_(std::move(notify)) {}

void PrivacyState::end_hold(const char* reason) {
    shield_->hide();
    if (notify_) notify_(PrivacyNotice{std::string(reason), hold_->session, false, false});
    hold_.reset();
}

void PrivacyState::serve(PrivacyWorkerRequest& r) {
    if (std::holds_alternative<dm::privacy::Off>(r.request)) {
        if (hold_) {
            auto holder = std::move(hold_->reply);
            const auto holder_session = hold_->session;
            end_hold("controller");
            if (holder_session != r.connection) (void)holder.try_send(privacy_off());
        }
        (void)r.reply.try_send(privacy_off());
        return;
    }
    const auto* on = std::get_if<dm::privacy::On>(&r.request);
    if (!on) return;
    if (hold_ && hold_->session != r.connection) {
        (void)r.reply.try_send(dm::privacy_error("busy", true));
        return;
    }
    if (hold_ && hold_->block_input == on->block_input && hold_->message == on->message) {
        // Already shown as asked: the newer request takes the hold's place.
        (void)r.reply.try_send(privacy_on(on->block_input));
        hold_->reply = std::move(r.reply);
        return;
    }
    auto shown = shield_->show(on->message.value_or(texts_.message), texts_.hint, on->block_input);
    if (!shown) {
        log::line(std::string(log::in_language("écran de confidentialité refusé : ", "privacy screen refused: ")) +
                  shown.error());
        if (hold_) {
            shield_->hide();
            if (notify_) notify_(PrivacyNotice{std::string("failed"), hold_->session, false, false});
            hold_.reset();
        } else {
            shield_->hide();
        }
        (void)r.reply.try_send(dm::privacy_error("failed", false));
        return;
    }
    if (notify_) notify_(PrivacyNotice{std::nullopt, r.connection, true, on->block_input});
    (void)r.reply.try_send(privacy_on(on->block_input));
    hold_ = Hold{on->message, on->block_input, std::move(r.reply), r.connection};
}

bool PrivacyState::handle_batch(std::vector<PrivacyMessage> batch) {
    std::set<std::uint64_t> ended;
    bool local_stop = false, stop = false;
    std::vector<PrivacyMessage> requests;
    for (auto& m : batch) {
        if (auto* e = std::get_if<SessionEnded>(&m)) ended.insert(e->connection);
        else if (std::holds_alternative<LocalPrivacyStop>(m)) local_stop = true;
        else if (std::holds_alternative<StopWorker>(m)) stop = true;
        else requests.push_back(std::move(m));
    }
    if (hold_ && ended.contains(hold_->session)) end_hold("disconnected");
    if (local_stop && hold_) {
        auto holder = std::move(hold_->reply);
        ended.insert(hold_->session);
        end_hold("local");
        (void)holder.try_send(privacy_off("local"));
    }
    if (stop) return false;
    // Only the newest request of each session counts; requests of ended sessions go unanswered.
    std::vector<PrivacyMessage> kept;
    for (auto& m : requests) {
        const auto s = session_of(m);
        if (ended.contains(s)) continue;
        std::erase_if(kept, [&](const PrivacyMessage& k) { return session_of(k) == s; });
        kept.push_back(std::move(m));
    }
    for (auto& m : kept) serve(std::get<PrivacyWorkerRequest>(m));
    return true;
}

void PrivacyState::on_idle() {
    if (!hold_ || !shield_->take_stopped()) return;
    auto holder = std::move(hold_->reply);
    end_hold("local");
    (void)holder.try_send(privacy_off("local"));
}

void PrivacyState::finish() {
    if (hold_) end_hold("stopped");
}

void run_privacy_worker(PrivacyState& state, blocking_channel<PrivacyMessage>::Receiver requests) {
    for (;;) {
        auto first = requests.recv_for(std::chrono::milliseconds(250));
        if (!first) {
            if (first.error() == RecvError::closed) break;
            state.on_idle();
            continue;
        }
        std::vector<PrivacyMessage> batch;
        batch.push_back(std::move(first).value());
        for (auto more = requests.try_recv(); more; more = requests.try_recv()) batch.push_back(std::move(more).value());
        if (!state.handle_batch(std::move(batch))) break;
    }
    state.finish();
}

std::optional<PrivacyWorker> start_privacy_worker(std::unique_ptr<zanur::overlay::PrivacyShield> shield, PrivacyTexts texts,
                                                  PrivacyNotifier notify) {
    if (!shield) return std::nullopt;
    auto [tx, rx] = blocking_channel<PrivacyMessage>::channel();
    auto state = std::make_unique<PrivacyState>(std::move(shield), std::move(texts), std::move(notify));
    PrivacyWorker worker(std::move(tx));
    if (!worker.start("zanur-privacy", std::move(state), std::move(rx), run_privacy_worker)) return std::nullopt;
    return worker;
}

}  // namespace zanur::host::workers
