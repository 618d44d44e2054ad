#include "vexo-webrtc/driver.hpp"

#include <deque>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/waker.hpp"
#include "link/nat/observe.hpp"
#include "link/nat/path_helpers.hpp"

namespace zanur::webrtc {
namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;

struct Received {
    Bytes bytes;
    Endpoint source;
};

// Reads datagrams into one 2,048-byte buffer and hands each over whole.
asio::awaitable<void> read_socket(std::shared_ptr<udp::socket> socket, mpsc<Received>::Sender out) {
    Bytes buffer(2048);
    for (;;) {
        Endpoint from;
        boost::system::error_code ec;
        const std::size_t n =
            co_await socket->async_receive_from(asio::buffer(buffer), from, asio::redirect_error(asio::use_awaitable, ec));
        if (ec == asio::error::operation_aborted || !socket->is_open()) co_return;
        if (ec) continue;  // receive errors (ICMP refusals) are ignored
        Received r{Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n)), from};
        if (!out.try_send(std::move(r))) co_return;
    }
}

asio::awaitable<std::optional<link::nat::ObservedSocket>> observe(const std::optional<std::string>& observer) {
    if (!observer) co_return std::nullopt;
    const auto colon = observer->rfind(':');
    if (colon == std::string::npos) co_return std::nullopt;
    udp::resolver resolver(co_await asio::this_coro::executor);
    boost::system::error_code ec;
    const auto results = co_await resolver.async_resolve(udp::v4(), observer->substr(0, colon),
                                                         observer->substr(colon + 1),
                                                         asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::nullopt;
    for (const auto& entry : results) {
        if (!entry.endpoint().address().is_v4()) continue;
        const std::chrono::nanoseconds try_wait = std::chrono::milliseconds(500);
        co_return co_await link::nat::observe_first(6, try_wait, 3, entry.endpoint());
    }
    co_return std::nullopt;
}

struct Driver {
    Driver(mpsc<DriverCommand>::Receiver c, mpsc<DriverEvent>::Sender e) : commands(std::move(c)), events(std::move(e)) {}

    mpsc<DriverCommand>::Receiver commands;
    mpsc<DriverEvent>::Sender events;
    std::optional<LaneReceiver> video;                       // the session's video pieces
    std::shared_ptr<std::atomic<std::uint64_t>> buffered;    // the video channel's send buffer
    std::uint64_t video_seen = 0;                            // lane bytes already looked at
    std::shared_ptr<std::atomic<bool>> stop;
    std::vector<asio::ip::address_v4> local_addresses;
    std::optional<std::string> observer;
    std::string offer;
    DriverOptions options;

    std::shared_ptr<udp::socket> socket;
    std::unique_ptr<WebRtcPeer> peer;
    std::deque<Bytes> small;
    std::vector<Endpoint> bases;
    Endpoint socket_local;

    void emit(DriverEvent e) { (void)events.try_send(std::move(e)); }

    Endpoint destination_for(const Endpoint& source) const {
        for (const auto& b : bases) {
            if (b.address().is_loopback() == source.address().is_loopback()) return b;
        }
        return bases.empty() ? socket_local : bases.front();
    }

    void pump() {
        while (peer->connected() && !peer->closed() && !small.empty()) {
            if (!peer->write(PeerChannel::Rt, small.front())) break;
            small.pop_front();
        }
        // What the lane holds now counts as seen: a piece that does not fit stays set aside
        // until the send buffer drains, without the loop turning for it.
        std::uint64_t placed = 0;
        const std::uint64_t lane_bytes = video->waiting();
        while (peer->connected() && !peer->closed()) {
            auto piece = video->take();
            if (!piece) break;
            const std::size_t length = piece->size();
            const std::size_t in_buffer = peer->video_buffered_amount();
            if (in_buffer + length > video_buffer_limit || length > max_piece ||
                !peer->write(PeerChannel::Video, *piece)) {
                video->put_back(std::move(*piece));
                break;
            }
            video->placed(length);
            placed += length;
        }
        video_seen = lane_bytes - placed;
        buffered->store(peer->video_buffered_amount());
    }

    // Pieces arrived since the last pump.
    bool video_news() const { return video->waiting() > video_seen; }

    // Sends what the peer queued and forwards its events; true when the attempt has ended.
    asio::awaitable<bool> flush() {
        while (auto d = peer->pop_transmit()) {
            boost::system::error_code ec;
            co_await socket->async_send_to(asio::buffer(d->bytes), d->destination,
                                           asio::redirect_error(asio::use_awaitable, ec));
        }
        while (auto e = peer->pop_event()) {
            if (auto* c = std::get_if<PeerConnected>(&*e)) {
                emit(DriverConnected{c->remote});
            } else if (auto* rt = std::get_if<PeerRtData>(&*e)) {
                emit(DriverRtMessage{std::move(rt->data)});
            } else if (auto* v = std::get_if<PeerVideoData>(&*e)) {
                emit(DriverVideoMessage{std::move(v->data)});
            } else if (auto* closed = std::get_if<PeerClosed>(&*e)) {
                emit(DriverClosed{closed->reason});
                co_return true;
            }
        }
        co_return false;
    }

    asio::awaitable<void> run() {
        auto executor = co_await asio::this_coro::executor;
        // Candidates: a socket whose public address the observer saw, else a fresh one.
        std::optional<Endpoint> observed;
        if (auto probe = co_await observe(observer)) {
            socket = probe->socket;
            observed = probe->observed;
        }
        boost::system::error_code ec;
        if (!socket) {
            socket = std::make_shared<udp::socket>(executor);
            socket->open(udp::v4(), ec);
            if (!ec) socket->bind(udp::endpoint(asio::ip::address_v4::any(), 0), ec);
            if (ec) {
                emit(DriverClosed{CloseReason::Unsupported});
                co_return;
            }
        }
        // Room for bursts of acknowledgements while the task is busy sending.
        socket->set_option(udp::socket::receive_buffer_size(1 << 20), ec);
        socket->set_option(udp::socket::send_buffer_size(1 << 20), ec);
        socket_local = socket->local_endpoint(ec);
        if (ec || socket_local.port() == 0) {
            emit(DriverClosed{CloseReason::Unsupported});
            co_return;
        }
        if (local_addresses.empty()) local_addresses = link::nat::primary_ipv4();
        std::vector<LocalCandidate> candidates;
        for (const auto& a : local_addresses) {
            candidates.push_back({Endpoint(a, socket_local.port()), std::nullopt});
            bases.push_back(Endpoint(a, socket_local.port()));
        }
        if (candidates.empty()) {
            emit(DriverClosed{CloseReason::Unsupported});
            co_return;
        }
        if (observed && *observed != candidates.front().address) {
            candidates.push_back({*observed, candidates.front().address});
        }
        RtcConnection::Options stack_options{options.ice, options.connect_wait, options.certificate};
        auto built = WebRtcPeer::build_rtc(offer, candidates, std::chrono::steady_clock::now(), std::move(stack_options));
        if (!built) {
            emit(DriverClosed{CloseReason::Sdp});
            co_return;
        }
        peer = std::move(built->peer);
        emit(DriverAnswer{std::move(built->answer)});

        Waker waker(executor);
        auto [datagram_tx, datagrams] = mpsc<Received>::unbounded();
        datagrams.set_waker(waker.handle());
        commands.set_waker(waker.handle());
        video->set_waker(waker.handle());
        asio::co_spawn(executor, read_socket(socket, std::move(datagram_tx)), asio::detached);
        struct CloseSocket {
            std::shared_ptr<udp::socket> s;
            ~CloseSocket() {
                boost::system::error_code ignored;
                s->close(ignored);
            }
        } closer{socket};

        // Fair order: the source served first moves round each turn.
        unsigned turn = 0;
        for (;;) {
            if (stop->load()) {
                peer->close_silently();
                co_return;
            }
            bool handled = false;
            for (unsigned k = 0; k < 3 && !handled; ++k) {
                const unsigned source = (turn + k) % 3;
                const auto now = std::chrono::steady_clock::now();
                if (source == 0) {
                    if (auto r = datagrams.try_recv()) {
                        peer->handle_datagram(now, r->source, destination_for(r->source), r->bytes);
                        pump();
                        handled = true;
                    }
                } else if (source == 1) {
                    auto c = commands.try_recv();
                    if (c) {
                        if (auto* cand = std::get_if<CommandRemoteCandidate>(&*c)) {
                            peer->add_remote_candidate(cand->text);
                        } else if (auto* m = std::get_if<CommandSmallMessage>(&*c)) {
                            if (m->data.size() <= max_small_message) small.push_back(std::move(m->data));
                            pump();
                        }
                        handled = true;
                    } else if (c.error() == RecvError::closed) {
                        peer->close_silently();
                        co_return;
                    }
                } else if (now >= peer->next_timeout()) {
                    peer->handle_timeout(now);
                    pump();
                    handled = true;
                }
            }
            if (!handled && video_news()) {
                pump();
                handled = true;
            }
            ++turn;
            if (handled) {
                if (co_await flush()) co_return;
                continue;
            }
            co_await waker.wait_until(peer->next_timeout());
        }
    }
};

// The task owns its state through this pointer (a coroutine lambda's captures would not live
// as long as the task).
asio::awaitable<void> run_driver(std::shared_ptr<Driver> driver) { co_await driver->run(); }

}  // namespace

DriverHandle::DriverHandle(mpsc<DriverCommand>::Sender commands, mpsc<DriverEvent>::Receiver events, LaneSender video,
                           std::shared_ptr<std::atomic<std::uint64_t>> buffered, std::shared_ptr<std::atomic<bool>> stop)
    : commands_(std::move(commands)),
      events_(std::move(events)),
      video_(std::move(video)),
      buffered_(std::move(buffered)),
      stop_(std::move(stop)) {}

DriverHandle::~DriverHandle() {
    if (stop_) stop_->store(true);
    commands_.reset();  // the task sees its command channel close and ends without an event
    video_.reset();
}

void DriverHandle::add_remote_candidate(std::string text) {
    if (commands_) (void)commands_->try_send(DriverCommand{CommandRemoteCandidate{std::move(text)}});
}

void DriverHandle::queue_small(Bytes message) {
    if (commands_) (void)commands_->try_send(DriverCommand{CommandSmallMessage{std::move(message)}});
}

void DriverHandle::queue_pieces(std::vector<Bytes> list) {
    if (!video_) return;
    for (auto& piece : list) (void)video_->send(std::move(piece));
}

DriverHandle spawn_driver(const boost::asio::any_io_executor& executor,
                          std::vector<boost::asio::ip::address_v4> local_addresses,
                          std::optional<std::string> observer, std::string offer, DriverOptions options) {
    auto [command_tx, command_rx] = mpsc<DriverCommand>::unbounded();
    auto [event_tx, event_rx] = mpsc<DriverEvent>::unbounded();
    auto lane = new_shared_buffer({});
    auto buffered = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto driver = std::make_shared<Driver>(std::move(command_rx), std::move(event_tx));
    driver->video.emplace(std::move(lane.out));
    driver->buffered = buffered;
    driver->stop = stop;
    driver->local_addresses = std::move(local_addresses);
    driver->observer = std::move(observer);
    driver->offer = std::move(offer);
    driver->options = std::move(options);
    boost::asio::co_spawn(executor, run_driver(std::move(driver)), boost::asio::detached);
    return DriverHandle(std::move(command_tx), std::move(event_rx), std::move(lane.in), std::move(buffered),
                        std::move(stop));
}

}  // namespace zanur::webrtc
