// The privacy worker ("zanur-privacy"): shows and hides the platform's privacy shield for one
// controller session at a time, answers each request on the session's reply channel, reports
// every change to the engine, and takes the shield down when its session ends, when the local
// user ends it, and at shutdown.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/blocking_channel.hpp"
#include "host/workers/requests.hpp"
#include "host/workers/worker_thread.hpp"
#include "platform/overlay/privacy_shield.hpp"

namespace zanur::host::workers {

struct PrivacyTexts {
    std::string message;  // shown when the request has none
    std::string hint;
};

// What the engine is told: on, or off with the reason ("local", "disconnected", "failed",
// "controller", "stopped").
struct PrivacyNotice {
    std::optional<std::string> reason;
    std::uint64_t session = 0;
    bool on = false;
    bool block_input = false;
};
using PrivacyNotifier = std::function<void(PrivacyNotice)>;

class PrivacyState {
public:
    PrivacyState(std::unique_ptr<zanur::overlay::PrivacyShield> shield, PrivacyTexts texts, PrivacyNotifier notify);
    // One batch of messages taken together; false once the stop message was among them.
    bool handle_batch(std::vector<PrivacyMessage> batch);
    // Nothing arrived for a while: reports a shield the local user dismissed.
    void on_idle();
    // Ends a hold still active ("stopped").
    void finish();
    bool holding() const { return hold_.has_value(); }

private:
    struct Hold {
        std::optional<std::string> message;
        bool block_input = false;
        mpsc<vexo::messages::display_msg::PrivacyResult>::Sender reply;
        std::uint64_t session = 0;
    };
    void end_hold(const char* reason);
    void serve(PrivacyWorkerRequest& r);

    std::unique_ptr<zanur::overlay::PrivacyShield> shield_;
    PrivacyTexts texts_;
    PrivacyNotifier notify_;
    std::optional<Hold> hold_;
};

// The thread body: batches of messages, a dismissal check every 250 ms while a hold is active.
void run_privacy_worker(PrivacyState& state, blocking_channel<PrivacyMessage>::Receiver requests);

using PrivacyWorker = WorkerThread<PrivacyMessage>;

// None when the system refuses the thread.
std::optional<PrivacyWorker> start_privacy_worker(std::unique_ptr<zanur::overlay::PrivacyShield> shield, PrivacyTexts texts,
                                                  PrivacyNotifier notify);

}  // namespace zanur::host::workers
