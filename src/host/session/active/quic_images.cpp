#include "host/session/active/quic_images.hpp"

#include <algorithm>

#include "host/session/active/active_state.hpp"
#include "host/session/active/video_path.hpp"
#include "link/link_connection.hpp"
#include "vexo/channel/wire.hpp"
#include "vexo/messages/message_code.hpp"

namespace zanur::host::session::active {

namespace {

constexpr std::uint8_t image_channel = 1;

class LinkImageSink final : public ImageStreamSink {
public:
    explicit LinkImageSink(link::LinkConnection& connection) : connection_(connection) {}
    std::uint64_t queued_bytes() override { return connection_.queued_bytes(image_channel); }
    void send(std::vector<std::uint8_t> record) override {
        connection_.send_on_channel(image_channel, std::make_shared<const std::vector<std::uint8_t>>(std::move(record)));
    }

private:
    link::LinkConnection& connection_;
};

}  // namespace

void on_quic_request(ActiveSession& s, const vexo::messages::ControlMessage& c, Instant now) {
    if (c.quic == vexo::messages::QuicBindState::Absent) return;
    if (!s.transport.link || !s.shared->settings.features.quic_images || s.outgoing.image_stream_bound()) return;
    const auto exported = s.transport.link->export_binding();
    const bool matched = exported && c.quic == vexo::messages::QuicBindState::PresentWithBinding &&
                         std::equal(c.quic_bind.begin(), c.quic_bind.end(), exported->begin(), exported->end());
    std::optional<std::span<const std::uint8_t>> answer;
    if (matched) answer = std::span<const std::uint8_t>(*exported);
    if (auto reply = vexo::messages::encode_quic_bind(answer))
        (void)queue_message(s, static_cast<std::uint8_t>(vexo::messages::MessageCode::Control), *reply);
    if (!matched) return;
    s.outgoing.bind_image_stream();
    // The controller has no picture on the new stream yet: a full image, or in video a key
    // frame, since the in-between frames already queued would decode against nothing.
    if (s.video.active)
        request_video_key_frame(s, now);
    else
        s.image.force_full = true;
}

void pump_quic_images(ActiveSession& s, Instant now) {
    if (!s.outgoing.image_stream_bound()) return;
    if (!s.transport.link) {
        s.outgoing.pump_image_stream(nullptr, session_us(s, now));
        return;
    }
    LinkImageSink sink(*s.transport.link);
    s.outgoing.pump_image_stream(&sink, session_us(s, now));
}

std::optional<std::chrono::microseconds> link_backlog_wait(std::uint64_t backlog_bytes,
                                                           std::optional<double> delivery_rate,
                                                           std::int64_t conversion_us) {
    if (!delivery_rate || !(*delivery_rate > 0) || backlog_bytes == 0) return std::nullopt;
    const double us = double(std::max(conversion_us, LINK_BACKLOG_FLOOR_US));
    const double excess = double(backlog_bytes) - *delivery_rate * us / 1e6;
    if (!(excess > 0)) return std::nullopt;
    const double wait_us = std::clamp(excess / *delivery_rate * 1e6, double(LINK_BACKLOG_WAIT.shortest.count()),
                                      double(LINK_BACKLOG_WAIT.longest.count()));
    return std::chrono::microseconds(std::int64_t(wait_us));
}

std::uint64_t image_stream_backlog(ActiveSession& s) {
    if (!s.outgoing.image_stream_bound() || !s.transport.link) return 0;
    link::LinkConnection& connection = *s.transport.link;
    return s.outgoing.image_stream_bytes_queued() + connection.queued_bytes(image_channel) +
           connection.quic_stats().unsent_bytes;
}

}  // namespace zanur::host::session::active
