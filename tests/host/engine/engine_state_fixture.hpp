// An engine whose command loop hands its state to the test: the test thread then calls the
// engine's handlers one at a time, as the loop would, with clocks it moves by hand (the wall
// clock of the access state and the loop's `now`), fake session channels it reads, and the
// host events it drains.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/engine/command_loop.hpp"
#include "host/engine/engine.hpp"

namespace zanur::test {

// Wall-clock milliseconds that move only when told.
class StepClock final : public Clock {
public:
    std::int64_t now_ms() const override { return t_.load(); }
    void advance(std::chrono::milliseconds d) { t_ += d.count(); }

private:
    std::atomic<std::int64_t> t_{1'700'000'000'000};
};

// Counts the releases of held keys and buttons; everything else succeeds.
class CountingInjector final : public input::InputInjector {
public:
    explicit CountingInjector(std::shared_ptr<std::atomic<int>> releases) : releases_(std::move(releases)) {}
    Result<void, platform::PlatformError> move_pointer(const input::PointerInput&) override { return {}; }
    Result<void, platform::PlatformError> scroll(double, double) override { return {}; }
    Result<void, platform::PlatformError> key(std::uint64_t, bool) override { return {}; }
    Result<void, platform::PlatformError> type_text(std::string_view) override { return {}; }
    Result<bool, platform::PlatformError> special_action(input::SpecialKey) override { return true; }
    bool runs_as_local_system() override { return false; }
    void release_all() override { ++*releases_; }
    std::unique_ptr<input::TextFocusProbe> new_text_focus_probe() override { return nullptr; }

private:
    std::shared_ptr<std::atomic<int>> releases_;
};

// What an attach request's session was told; the refusals the tests meet have names.
enum class AttachTold : std::uint8_t { Accepted, Busy, Denied, OtherRefusal, Abandoned };

// What an attach request's session sees: the answer, or that the engine gave it up.
struct AttachProbe {
    oneshot<host::core::AttachAnswer>::Receiver answer;
    // What it was told (Abandoned when the engine released the request unanswered); none
    // while it still waits.
    std::optional<AttachTold> state();

private:
    std::optional<AttachTold> seen_;
};

class EngineUnderTest {
public:
    explicit EngineUnderTest(host::context::EngineConfig config = approval_config());
    ~EngineUnderTest();

    // Fast start, approval required, a 5 s security delay, a short silence threshold.
    static host::context::EngineConfig approval_config();

    host::engine::EngineState& state() { return parts_->state; }
    StepClock& clock() { return *clock_; }
    // The `now` the handlers are given, which moves only by `pass`.
    host::engine::Instant now() const { return now_; }
    void pass(std::chrono::milliseconds d) { now_ += d; }
    int releases() const { return releases_->load(); }

    // A live session entry as admission makes it; its channel is read by the test.
    host::core::SessionReceiver& add_session(host::core::ConnectionId id);
    host::core::SessionReceiver& session(host::core::ConnectionId id) { return receivers_.at(id); }
    void touch(host::core::ConnectionId id);  // the controller was just heard from
    // Everything queued for a session since the last call.
    std::vector<host::core::EngineToPeer> orders(host::core::ConnectionId id);

    // A request as the session task posts it once the handshake has passed.
    host::core::AttachRequest request(host::core::ConnectionId id, std::string name, std::uint8_t caller = 0x11,
                                  AttachProbe* probe = nullptr, bool device = false);
    AttachProbe attach(host::core::ConnectionId id, std::string name, std::uint8_t caller = 0x11, bool device = false);
    void record(host::core::PeerToEngine r) { host::engine::handle_peer_record(state(), std::move(r), now_); after(); }
    void command(host::core::EngineCommand c) { host::engine::handle_command(state(), std::move(c), now_); after(); }
    void active(host::core::ConnectionId id, std::string name);
    void ended(host::core::ConnectionId id, host::core::SessionEndReason reason,
               host::core::peer_record::EndOrigin origin);

    // Host events emitted since the last call.
    std::vector<host::core::HostEvent> events();
    // The next record the engine posted to itself (its recheck timer), within the limit.
    std::optional<host::core::PeerToEngine> posted_record(std::chrono::milliseconds limit);

    // Phase 2 with `id` as the accepted first controller (approval answered after the delay).
    void start_session(host::core::ConnectionId id, std::string name, bool with_control = true);

private:
    void after();  // what the loop runs after every command and record

    Runtime rt_;
    std::shared_ptr<StepClock> clock_ = std::make_shared<StepClock>();
    host::engine::Instant now_;
    std::shared_ptr<std::atomic<int>> releases_ = std::make_shared<std::atomic<int>>(0);
    std::optional<host::engine::EngineHandle> handle_;
    std::shared_ptr<host::engine::CommandLoopParts> parts_;
    std::map<host::core::ConnectionId, host::core::SessionReceiver> receivers_;
};

template <class T, class V>
const T* as(const V& v) {
    return std::get_if<T>(&v);
}

// The events of one kind among `events`.
template <class T>
std::vector<T> of_kind(const std::vector<host::core::HostEvent>& events) {
    std::vector<T> out;
    for (const auto& e : events)
        if (auto* t = std::get_if<T>(&e)) out.push_back(*t);
    return out;
}

}  // namespace zanur::test
