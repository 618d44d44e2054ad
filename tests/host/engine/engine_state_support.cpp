#include <future>

#include "host/engine/attach.hpp"
#include "host/core/engine_clock.hpp"
#include "host/engine/engine_state_fixture.hpp"
#include "host/engine/recording_consent.hpp"
#include "host/engine_fixture.hpp"

namespace zanur::test {

using namespace std::chrono_literals;
namespace asio = boost::asio;

std::optional<AttachTold> AttachProbe::state() {
    if (seen_) return seen_;
    auto r = answer.try_recv();
    if (r) {
        using host::core::RefusalReason;
        const host::core::AttachAnswer& a = *r;
        seen_ = !a                                ? AttachTold::Accepted
                : *a == RefusalReason::Busy         ? AttachTold::Busy
                : *a == RefusalReason::DeniedByUser ? AttachTold::Denied
                                                    : AttachTold::OtherRefusal;
    } else if (r.error() == RecvError::closed) {
        seen_ = AttachTold::Abandoned;
    }
    return seen_;
}

host::context::EngineConfig EngineUnderTest::approval_config() {
    auto c = fast_config();
    c.access.require_approval = true;
    c.access.accept_delay = 5s;
    c.silence_threshold = 300ms;
    c.activity_pause_length = 3s;
    return c;
}

EngineUnderTest::EngineUnderTest(host::context::EngineConfig config) {
    auto platform = sim_platform();
    auto [feed_tx, feed_rx] = mpsc<host::net::IncomingConnection>::unbounded();
    platform.listen = host::engine::FeedConfig{std::move(feed_rx)};
    platform.clock = clock_;
    platform.input = std::make_unique<CountingInjector>(releases_);
    platform.capturer.reset();  // nothing to capture: no capture thread
    auto handed = std::make_shared<std::promise<std::shared_ptr<host::engine::CommandLoopParts>>>();
    auto handed_future = handed->get_future();
    // The loop hands everything it owns to the test and ends; nothing else touches the state.
    host::engine::CommandLoop loop = [handed](host::engine::CommandLoopParts parts) -> asio::awaitable<void> {
        handed->set_value(std::make_shared<host::engine::CommandLoopParts>(std::move(parts)));
        co_return;
    };
    auto started = await_on(
        rt_, [&]() { return host::engine::run(std::move(config), std::move(platform), rt_, std::move(loop)); }, 20s);
    if (!started) throw std::runtime_error(started.error().text);
    handle_.emplace(std::move(started->handle));
    parts_ = handed_future.get();
    now_ = state().context->settings.started_at;  // the loop's time starts with the engine
    (void)events();  // the start-up events
    (void)feed_tx;
}

EngineUnderTest::~EngineUnderTest() {
    if (parts_) host::engine::shutdown(parts_->state, now_);
    receivers_.clear();
    parts_.reset();
}

host::core::SessionReceiver& EngineUnderTest::add_session(host::core::ConnectionId id) {
    auto [tx, rx] = mpsc<host::core::EngineToPeer>::unbounded();
    auto cell = std::make_shared<std::atomic<std::uint64_t>>(host::core::engine_ms(state().context->settings.started_at, now_));
    state().sessions.insert_or_assign(id, host::engine::SessionEntry{std::move(tx), std::move(cell)});
    receivers_.erase(id);
    return receivers_.emplace(id, std::move(rx)).first->second;
}

void EngineUnderTest::touch(host::core::ConnectionId id) {
    state().sessions.at(id).last_activity->store(host::core::engine_ms(state().context->settings.started_at, now_));
}

std::vector<host::core::EngineToPeer> EngineUnderTest::orders(host::core::ConnectionId id) {
    std::vector<host::core::EngineToPeer> out;
    auto& rx = receivers_.at(id);
    while (auto m = rx.try_recv()) out.push_back(std::move(*m));
    return out;
}

host::core::AttachRequest EngineUnderTest::request(host::core::ConnectionId id, std::string name, std::uint8_t caller,
                                               AttachProbe* probe, bool device) {
    auto [tx, rx] = oneshot<host::core::AttachAnswer>::channel();
    if (probe) probe->answer = std::move(rx);
    host::core::AttachRequest r;
    r.label = "10.0.0." + std::to_string(id);
    r.name = std::move(name);
    r.caller_key.assign(8, caller);
    r.second_label = r.label;
    r.connection = id;
    r.reply = std::move(tx);
    if (device) {
        r.device_admission = true;
        r.device_key.emplace();
        r.device_key->fill(caller);
    }
    return r;
}

AttachProbe EngineUnderTest::attach(host::core::ConnectionId id, std::string name, std::uint8_t caller, bool device) {
    if (!state().sessions.contains(id)) add_session(id);
    AttachProbe probe;
    record(host::core::peer_record::Attach{request(id, std::move(name), caller, &probe, device)});
    return probe;
}

void EngineUnderTest::active(host::core::ConnectionId id, std::string name) {
    record(host::core::peer_record::SessionActive{"10.0.0." + std::to_string(id), std::move(name), id});
}

void EngineUnderTest::ended(host::core::ConnectionId id, host::core::SessionEndReason reason,
                            host::core::peer_record::EndOrigin origin) {
    record(host::core::peer_record::ConnectionEnded{id, reason, origin});
}

std::vector<host::core::HostEvent> EngineUnderTest::events() {
    std::vector<host::core::HostEvent> out;
    while (auto e = handle_->events.try_recv()) out.push_back(std::move(*e));
    return out;
}

std::optional<host::core::PeerToEngine> EngineUnderTest::posted_record(std::chrono::milliseconds limit) {
    auto& rx = parts_->peer_records;
    return await_on(
        rt_, [&]() -> asio::awaitable<std::optional<host::core::PeerToEngine>> { co_return co_await rx.recv(); }, limit);
}

void EngineUnderTest::start_session(host::core::ConnectionId id, std::string name, bool with_control) {
    auto probe = attach(id, name);
    clock().advance(6s);
    if (with_control) command(host::core::command::Accept{access::PermissionSet::all()});
    else command(host::core::command::AcceptViewOnly{access::PermissionSet::all()});
    if (probe.state() != AttachTold::Accepted) throw std::runtime_error("first controller not accepted");
    active(id, std::move(name));
    (void)orders(id);
}

void EngineUnderTest::after() { host::engine::check_consent_owner(state()); }

}  // namespace zanur::test
