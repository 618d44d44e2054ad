#include "link/link_connection.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace zanur::link {

namespace asio = boost::asio;

void LinkConnectionShared::deliver(std::vector<std::uint8_t> event) const {
    if (sink_set.load(std::memory_order_acquire)) sink->on_event(std::move(event));
}

void release_credit(LinkConnectionShared& shared, std::uint8_t channel, std::uint64_t bytes) {
    ChannelSlot& slot = shared.slots[channel];
    {
        std::lock_guard g(slot.mutex);
        slot.queued = bytes > slot.queued ? 0 : slot.queued - bytes;
        if (slot.queued > 0 || !slot.writable_armed) return;
        slot.writable_armed = false;
    }
    shared.deliver({event_kind::writable, slot.channel});
}

void command_done(LinkConnectionShared& shared, std::uint8_t channel, std::optional<std::int64_t> stream) {
    ChannelSlot& slot = shared.slots[channel];
    std::lock_guard g(slot.mutex);
    if (slot.pending > 0) --slot.pending;
    slot.stream = stream;
}

void close_channel(LinkConnectionShared& shared, std::uint8_t channel) {
    ChannelSlot& slot = shared.slots[channel];
    std::uint64_t queued;
    {
        std::lock_guard g(slot.mutex);
        slot.closed = true;
        queued = slot.queued;
    }
    release_credit(shared, channel, queued);
}

std::shared_ptr<LinkConnection> LinkConnection::from_quic(const asio::any_io_executor& executor,
                                                          std::shared_ptr<QuicLink> link,
                                                          std::optional<QuicEndpoint> endpoint,
                                                          std::optional<std::uint64_t> max_send_window) {
    auto shared = std::make_shared<LinkConnectionShared>(std::move(link));
    auto [tx0, rx0] = mpsc<ChannelCommand>::unbounded();
    auto [tx1, rx1] = mpsc<ChannelCommand>::unbounded();
    asio::co_spawn(executor, send_task(shared, 0, std::move(rx0)), asio::detached);
    asio::co_spawn(executor, send_task(shared, 1, std::move(rx1)), asio::detached);
    if (max_send_window) asio::co_spawn(executor, tune_send_window(shared, *max_send_window), asio::detached);
    std::array<mpsc<ChannelCommand>::Sender, 2> commands{std::move(tx0), std::move(tx1)};
    return std::shared_ptr<LinkConnection>(
        new LinkConnection(executor, std::move(shared), std::move(commands), std::move(endpoint)));
}

bool LinkConnection::notify(std::shared_ptr<LinkEventSink> sink) {
    {
        std::lock_guard g(shared_->sink_mutex);
        if (shared_->sink_set.load(std::memory_order_acquire)) return false;
        shared_->sink = std::move(sink);
        shared_->sink_set.store(true, std::memory_order_release);
    }
    QuicLink& link = *shared_->link;
    link.set_consumer(link_channel_of(0), channel_consumer(shared_, 0));
    link.set_consumer(link_channel_of(1), channel_consumer(shared_, 1));
    asio::co_spawn(executor_, watch_close(shared_), asio::detached);
    return true;
}

bool LinkConnection::send_on_channel(std::uint8_t channel, SharedBytes message) {
    if (channel > 1) return false;
    if (!message || message->empty()) return true;
    ChannelSlot& slot = shared_->slots[channel];
    const std::uint64_t length = message->size();
    {
        std::lock_guard g(slot.mutex);
        if (slot.closed) return true;
        // Nothing ahead of it and room in the send window: QUIC takes it now, and the
        // endpoint's driver sends it in its next turn, without a turn of the send task.
        if (slot.pending == 0 && slot.stream && shared_->link->connection().try_write(*slot.stream, message))
            return true;
        slot.queued += length;
        ++slot.pending;
    }
    if (!commands_[channel].try_send(ChannelCommand{std::move(message), std::nullopt})) {
        // The send task has ended: undo the count.
        release_credit(*shared_, channel, length);
    }
    return true;
}

std::uint64_t LinkConnection::queued_bytes(std::uint8_t channel) {
    if (channel > 1) return 0;
    ChannelSlot& slot = shared_->slots[channel];
    std::lock_guard g(slot.mutex);
    return slot.queued;
}

std::uint64_t LinkConnection::backlog_flag(std::uint8_t channel) {
    if (channel > 1) return 0;
    ChannelSlot& slot = shared_->slots[channel];
    std::lock_guard g(slot.mutex);
    if (slot.queued != 0) slot.writable_armed = true;
    return slot.queued;
}

void LinkConnection::close(std::uint16_t code) {
    // Messages sent after the close are never sent: the close keeps the send task's queue
    // from counting as empty.
    for (auto& slot : shared_->slots) {
        std::lock_guard g(slot.mutex);
        ++slot.pending;
    }
    (void)commands_[1].try_send(ChannelCommand{nullptr, std::uint16_t{0}});
    if (commands_[0].try_send(ChannelCommand{nullptr, code})) return;
    // The send task of channel 0 has ended: close at once.
    QuicConnection& conn = shared_->link->connection();
    close_connection(conn, code, {});
    if (endpoint_) endpoint_->close(code, {});
}

void LinkConnection::peer_authenticated() { shared_->link->connection().lift_receive_limits(); }

UdpEndpoint LinkConnection::remote_addr() const { return shared_->link->connection().remote_address(); }

Result<std::array<std::uint8_t, 32>, std::string> LinkConnection::export_binding() const {
    std::array<std::uint8_t, 32> out{};
    const auto* label = reinterpret_cast<const std::uint8_t*>(binding_exporter_label.data());
    auto r = shared_->link->connection().export_keying_material(
        out, std::span<const std::uint8_t>(label, binding_exporter_label.size()), {});
    if (!r) return err(r.error());
    return out;
}

LinkStats LinkConnection::quic_stats() const { return link_stats(shared_->link->connection()); }

std::optional<std::string> LinkConnection::close_reason_text() const {
    return link::close_reason_text(shared_->link->connection());
}

Result<QuicListener, std::string> bind_endpoint(const asio::any_io_executor& executor, const UdpEndpoint& address,
                                                std::optional<std::uint64_t> send_window, bool congestion_switch) {
    const QuicOptions options = quic_options(send_window, congestion_switch);
    // Anyone may connect here: until its session has authenticated it, a peer gets only what
    // the session's handshake needs.
    auto endpoint = QuicEndpoint::bind_server(executor, address, options, open_server_transport_config(options));
    if (!endpoint) return err(endpoint.error());
    return QuicListener{send_window, congestion_switch, std::move(endpoint).value()};
}

std::uint16_t endpoint_port(const QuicListener& listener) {
    auto address = listener.endpoint.local_address();
    return address ? address->port() : 0;
}

void close_endpoint(const QuicListener& listener) { listener.endpoint.close(0, {}); }

}  // namespace zanur::link
