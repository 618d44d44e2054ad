// Fixtures for the active phase without an engine: a standalone engine-shared record with the
// channels a test drives, a scripted clipboard, mirrored channel keys and a reader of what a
// session has queued.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/engine.hpp"
#include "host/peer/active_state.hpp"
#include "platform/clipboard.hpp"
#include "vexo/channel/records.hpp"

namespace zanur::test {

// A clipboard whose text the test sets; counts reads and keeps what the host put on it.
class ScriptedClipboard final : public clipboard::Clipboard {
public:
    std::optional<clipboard::ClipboardText> get_text() override;
    bool set_text(std::string_view text) override;

    void put(std::optional<clipboard::ClipboardText> text);
    int reads() const;
    std::vector<std::string> written() const;

private:
    mutable std::mutex mutex_;
    std::optional<clipboard::ClipboardText> text_;
    int reads_ = 0;
    std::vector<std::string> written_;
};

// An engine-shared record with the other ends of its channels.
struct ContextKit {
    std::shared_ptr<engine::HostContext> context;
    std::optional<engine::PeerRecordReceiver> records;
    std::optional<engine::EventReceiver> events;
    std::optional<watch<engine::AccessView>::Sender> access;
    std::optional<watch<engine::ControlView>::Sender> control;
    std::optional<watch<engine::SharedVerifier>::Sender> verifier;
    std::optional<watch<engine::HostStatus>::Sender> status;
    std::optional<watch<engine::SessionStatus>::Sender> session_status;
    std::optional<engine::CaptureHandle> capture;
    std::shared_ptr<ScriptedClipboard> clipboard;  // installed as the host clipboard
};

ContextKit make_context(engine::EngineConfig config = {});

// Two key sets that talk to each other: `host` seals what `controller` opens and back.
struct KeyPair {
    vexo::channel::ChannelKeys host;
    vexo::channel::ChannelKeys controller;
};
KeyPair key_pair(std::uint8_t seed = 7);

// Seals everything the session has queued and returns the messages ([code][body]) in order,
// as the controller opens them; the write buffer is then counted as written.
std::vector<std::vector<std::uint8_t>> drain(active::ActiveSession& s, vexo::channel::ChannelKeys& controller);

// A controller message as the session's dispatcher reads it: the code, then the body.
std::vector<std::uint8_t> message_of(std::uint8_t code, std::string_view body = {});

// One active session over a standalone shared record, as connection 9.
struct ActiveFixture {
    ContextKit kit;
    KeyPair keys = key_pair();
    std::pair<engine::SessionSender, engine::SessionReceiver> orders = mpsc<engine::EngineToPeer>::unbounded();
    std::shared_ptr<active::ActiveSession> s;

    explicit ActiveFixture(engine::EngineConfig config = {});
    // What the session queued, as the controller reads it.
    std::vector<std::vector<std::uint8_t>> sent() { return drain(*s, keys.controller); }
    // Runs the timers with the clipboard deadline passed.
    void clipboard_tick();
    void copy(std::string text, bool sensitive = false);
    // Records posted to the engine and host events emitted so far.
    std::vector<engine::PeerToEngine> records();
    std::vector<engine::HostEvent> events();
};

}  // namespace zanur::test
