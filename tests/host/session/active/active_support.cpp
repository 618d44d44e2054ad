#include "host/session/active/active_support.hpp"

#include <algorithm>
#include <stdexcept>

#include "common/clock.hpp"
#include "vexo/channel/wire.hpp"

namespace zanur::test {

std::optional<clipboard::ClipboardText> ScriptedClipboard::get_text() {
    std::unique_lock g(mutex_);
    let_go_.wait(g, [&] { return !held_; });
    ++reads_;
    return text_;
}

bool ScriptedClipboard::set_text(std::string_view text) {
    std::lock_guard g(mutex_);
    written_.emplace_back(text);
    text_ = clipboard::ClipboardText{std::string(text), false};
    return true;
}

void ScriptedClipboard::put(std::optional<clipboard::ClipboardText> text) {
    std::lock_guard g(mutex_);
    text_ = std::move(text);
}

void ScriptedClipboard::hold(bool held) {
    {
        std::lock_guard g(mutex_);
        held_ = held;
    }
    let_go_.notify_all();
}

int ScriptedClipboard::reads() const {
    std::lock_guard g(mutex_);
    return reads_;
}

std::vector<std::string> ScriptedClipboard::written() const {
    std::lock_guard g(mutex_);
    return written_;
}

ContextKit make_context(host::context::EngineConfig config) {
    ContextKit kit;
    auto [records_tx, records_rx] = mpsc<host::core::PeerToEngine>::unbounded();
    auto [events_tx, events_rx] = mpsc<host::core::HostEvent>::unbounded();
    auto [access_tx, access_rx] = watch<host::context::AccessView>::channel(
        host::context::AccessView{config.default_permissions, false, false});
    auto [control_tx, control_rx] = watch<host::context::ControlView>::channel(host::context::ControlView{});
    auto [verifier_tx, verifier_rx] = watch<host::core::SharedVerifier>::channel(nullptr);
    auto [status_tx, status_rx] = watch<host::context::HostStatus>::channel(host::context::HostStatus{});
    auto [ss_tx, ss_rx] = watch<host::context::SessionStatus>::channel(host::context::SessionStatus{});
    auto [cmd_tx, cmd_rx] = blocking_channel<host::capture::CaptureCommand>::channel();
    auto [state_tx, state_rx] = watch<host::capture::CaptureState>::channel(host::capture::CaptureState{});
    kit.capture.emplace(host::capture::CaptureHandle{std::move(cmd_tx), std::move(state_rx), std::nullopt});
    OsRandom seeds;
    kit.context = std::make_shared<host::context::HostContext>(host::context::HostContextParts{
        .config = std::move(config),
        .seeds = seeds,
        .capture = *kit.capture,
        .verifier = std::move(verifier_rx),
        .peer_records = std::move(records_tx),
        .events = std::move(events_tx),
        .status = std::move(status_rx),
        .session_status = std::move(ss_rx),
        .access_view = std::move(access_rx),
    });
    kit.context->settings.started_at = std::chrono::steady_clock::now();
    kit.context->links.control_view = std::move(control_rx);
    kit.clipboard = std::make_shared<ScriptedClipboard>();
    // The shared record owns the clipboard; the kit keeps a second handle to script it.
    struct Forward final : clipboard::Clipboard {
        std::shared_ptr<ScriptedClipboard> inner;
        std::optional<clipboard::ClipboardText> get_text() override { return inner->get_text(); }
        bool set_text(std::string_view t) override { return inner->set_text(t); }
    };
    auto forward = std::make_unique<Forward>();
    forward->inner = kit.clipboard;
    kit.context->services.clipboard = std::make_shared<host::context::SharedClipboard>(std::move(forward));
    kit.records.emplace(std::move(records_rx));
    kit.events.emplace(std::move(events_rx));
    kit.access.emplace(std::move(access_tx));
    kit.control.emplace(std::move(control_tx));
    kit.verifier.emplace(std::move(verifier_tx));
    kit.status.emplace(std::move(status_tx));
    kit.session_status.emplace(std::move(ss_tx));
    (void)state_tx;
    return kit;
}

KeyPair key_pair(std::uint8_t seed) {
    std::array<std::uint8_t, 32> a{}, b{};
    for (std::size_t i = 0; i < 32; ++i) {
        a[i] = static_cast<std::uint8_t>(seed + i);
        b[i] = static_cast<std::uint8_t>(seed * 3 + i + 101);
    }
    KeyPair k;
    k.host.send_key = vexo::channel::SecretKey(std::span<const std::uint8_t, 32>(a));
    k.host.receive_key = vexo::channel::SecretKey(std::span<const std::uint8_t, 32>(b));
    k.controller.send_key = vexo::channel::SecretKey(std::span<const std::uint8_t, 32>(b));
    k.controller.receive_key = vexo::channel::SecretKey(std::span<const std::uint8_t, 32>(a));
    return k;
}

std::vector<std::vector<std::uint8_t>> drain(host::session::active::ActiveSession& s, vexo::channel::ChannelKeys& controller) {
    std::vector<std::vector<std::uint8_t>> out;
    vexo::channel::FrameReader reader;
    reader.max_payload = vexo::channel::max_payload_after_auth + 64;
    for (;;) {
        if (!s.outgoing.fill_write_buffer(s.keys, 0)) throw std::runtime_error("sealing failed");
        const std::size_t n = s.outgoing.unwritten_size();
        if (n == 0) break;
        reader.append({s.outgoing.unwritten(), n});
        (void)s.outgoing.on_written(n, 0);
    }
    for (;;) {
        auto f = vexo::channel::decode_frame(reader);
        if (!f) throw std::runtime_error("bad frame");
        if (!*f) break;
        auto plain = vexo::channel::open(controller, (*f)->payload);
        if (!plain) throw std::runtime_error("record does not open");
        out.push_back(std::move(*plain));
    }
    return out;
}

ActiveFixture::ActiveFixture(host::context::EngineConfig config, std::shared_ptr<const SteadyTime> time)
    : kit(make_context(std::move(config))) {
    s = host::session::active::new_session(9, keys.host, kit.context, host::session::TransportRecord{}, orders.second,
                                           std::move(time));
}

void ActiveFixture::clipboard_tick() {
    s->timers.clipboard = std::chrono::steady_clock::now() - std::chrono::milliseconds(1);
    host::session::active::on_timers(*s, std::chrono::steady_clock::now());
    (void)host::session::active::take_clipboard_read(*s);
}

void ActiveFixture::copy(std::string text, bool sensitive) {
    kit.clipboard->put(clipboard::ClipboardText{std::move(text), sensitive});
}

std::vector<host::core::PeerToEngine> ActiveFixture::records() {
    std::vector<host::core::PeerToEngine> out;
    while (auto r = kit.records->try_recv()) out.push_back(std::move(r).value());
    return out;
}

std::vector<host::core::HostEvent> ActiveFixture::events() {
    std::vector<host::core::HostEvent> out;
    while (auto e = kit.events->try_recv()) out.push_back(std::move(e).value());
    return out;
}

std::vector<std::uint8_t> message_of(std::uint8_t code, std::string_view body) {
    std::vector<std::uint8_t> m(1 + body.size());
    m[0] = code;
    std::copy(body.begin(), body.end(), m.begin() + 1);
    return m;
}

}  // namespace zanur::test
