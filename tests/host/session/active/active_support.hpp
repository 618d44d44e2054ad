// Fixtures for the active phase without an engine: a standalone engine-shared record with the
// channels a test drives, a scripted clipboard, mirrored channel keys and a reader of what a
// session has queued.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/steady_time.hpp"
#include "host/engine/engine.hpp"
#include "host/session/active/active_state.hpp"
#include "platform/clipboard/clipboard.hpp"
#include "vexo/channel/records.hpp"

namespace zanur::test {

// A clipboard whose text the test sets; counts reads and keeps what the host put on it.
class ScriptedClipboard final : public clipboard::Clipboard {
public:
    std::optional<clipboard::ClipboardText> get_text() override;
    bool set_text(std::string_view text) override;

    void put(std::optional<clipboard::ClipboardText> text);
    // While held, a read waits until the clipboard is let go, as with an owner that hangs.
    void hold(bool held);
    int reads() const;
    std::vector<std::string> written() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable let_go_;
    bool held_ = false;
    std::optional<clipboard::ClipboardText> text_;
    int reads_ = 0;
    std::vector<std::string> written_;
};

// An engine-shared record with the other ends of its channels.
struct ContextKit {
    std::shared_ptr<host::context::HostContext> context;
    std::optional<host::core::PeerRecordReceiver> records;
    std::optional<host::core::EventReceiver> events;
    std::optional<watch<host::context::AccessView>::Sender> access;
    std::optional<watch<host::context::ControlView>::Sender> control;
    std::optional<watch<host::core::SharedVerifier>::Sender> verifier;
    std::optional<watch<host::context::HostStatus>::Sender> status;
    std::optional<watch<host::context::SessionStatus>::Sender> session_status;
    std::optional<host::capture::CaptureHandle> capture;
    std::shared_ptr<ScriptedClipboard> clipboard;  // installed as the host clipboard
};

ContextKit make_context(host::context::EngineConfig config = {});

// Two key sets that talk to each other: `host` seals what `controller` opens and back.
struct KeyPair {
    vexo::channel::ChannelKeys host;
    vexo::channel::ChannelKeys controller;
};
KeyPair key_pair(std::uint8_t seed = 7);

// Seals everything the session has queued and returns the messages ([code][body]) in order,
// as the controller opens them; the write buffer is then counted as written.
std::vector<std::vector<std::uint8_t>> drain(host::session::active::ActiveSession& s, vexo::channel::ChannelKeys& controller);

// A controller message as the session's dispatcher reads it: the code, then the body.
std::vector<std::uint8_t> message_of(std::uint8_t code, std::string_view body = {});

// One active session over a standalone shared record, as connection 9.
struct ActiveFixture {
    ContextKit kit;
    KeyPair keys = key_pair();
    std::pair<host::core::SessionSender, host::core::SessionReceiver> orders = mpsc<host::core::EngineToPeer>::unbounded();
    std::shared_ptr<host::session::active::ActiveSession> s;

    // The session runs on `time`: the system's steady clock, or a test's manual one.
    explicit ActiveFixture(host::context::EngineConfig config = {},
                           std::shared_ptr<const SteadyTime> time = system_steady_time());
    // What the session queued, as the controller reads it.
    std::vector<std::vector<std::uint8_t>> sent() { return drain(*s, keys.controller); }
    // Runs the timers with the clipboard deadline passed.
    void clipboard_tick();
    void copy(std::string text, bool sensitive = false);
    // Records posted to the engine and host events emitted so far.
    std::vector<host::core::PeerToEngine> records();
    std::vector<host::core::HostEvent> events();
};

}  // namespace zanur::test
