#include "host/net/listen.hpp"

#include <algorithm>
#include <map>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "host/net/addresses.hpp"
#include "host/net/quic_listen.hpp"
#include "host/net/tcp_transport.hpp"
#include "host/web/server.hpp"

namespace zanur::host::net {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// A connection waiting for its first byte, with the place it holds.
struct Waiting {
    std::shared_ptr<tcp::socket> socket;
    std::string label;
    ConnectionSlot slot;
};

// Everything the listeners task owns; touched only on its strand.
struct ListenerState {
    ListenerState(tcp::acceptor a, asio::any_io_executor base) : acceptor(std::move(a)), runtime(std::move(base)) {}

    tcp::acceptor acceptor;
    asio::any_io_executor runtime;  // each web connection gets a strand of its own on it
    // The web connection tasks still waiting for their first byte, oldest first, so that
    // stopping the listener can end them and a newcomer can take the place of one.
    std::map<std::uint64_t, Waiting> waiting;
    std::uint64_t next_id = 0;
    bool stopping = false;

    void stop() {
        stopping = true;
        boost::system::error_code ignored;
        acceptor.close(ignored);
        for (auto& [id, w] : waiting) w.socket->close(ignored);
        waiting.clear();
    }

    // Closes a waiting connection and gives its place back; its task finds itself gone.
    void close_waiting(std::map<std::uint64_t, Waiting>::iterator it) {
        boost::system::error_code ignored;
        it->second.socket->close(ignored);
        waiting.erase(it);
    }

    // A place for a new connection from `label`. A connection that has not spoken yet never
    // keeps out one that will: an address already waiting on its share, or holding all the
    // places one address may, gives up its own oldest waiting connection, and when every place
    // is held, the oldest waiting connection of the address that holds the most goes. None when
    // the address holds its whole share with connections past their first byte, or when no
    // place is held by a waiting connection.
    std::optional<ConnectionSlot> make_room(const WebState& web, const std::string& label) {
        std::map<std::string_view, std::uint64_t> held;
        for (const auto& [id, w] : waiting) ++held[w.label];
        if (held[label] >= max_waiting_per_address || places_held_by(web, label) >= max_places_per_address) {
            for (auto it = waiting.begin(); it != waiting.end(); ++it)
                if (it->second.label == label) {
                    close_waiting(it);  // its place is taken again for `label` below
                    break;
                }
        }
        if (auto slot = take_connection_slot(web, label)) return slot;
        if (places_held_by(web, label) >= max_places_per_address) return std::nullopt;
        std::uint64_t most = 0;
        for (const auto& [name, count] : held) most = std::max(most, count);
        for (auto it = waiting.begin(); it != waiting.end(); ++it)
            if (held[it->second.label] == most) {
                close_waiting(it);
                return take_connection_slot(web, label);
            }
        return std::nullopt;
    }
};

IncomingConnection tcp_connection(tcp::socket socket, std::string label) {
    IncomingConnection c;
    c.label = std::move(label);
    c.transport = make_tcp_transport(std::move(socket));
    return c;  // not relayed, not LAN, no rendezvous request
}

// One TCP connection while a web state exists: waits (bounded) for the first byte without
// consuming it, then hands the whole stream to the engine or to the web server.
asio::awaitable<void> route_connection(std::shared_ptr<ListenerState> st, std::uint64_t id,
                                       std::shared_ptr<tcp::socket> sock, std::string label,
                                       std::shared_ptr<WebState> web, InboxSender inbox,
                                       std::chrono::milliseconds first_byte_timeout, web::Limits web_limits,
                                       web::BlockingRunner blocking) {
    asio::steady_timer limit(sock->get_executor());
    limit.expires_after(first_byte_timeout);
    limit.async_wait([sock](boost::system::error_code ec) {
        if (ec) return;
        boost::system::error_code ignored;
        sock->cancel(ignored);
    });
    std::uint8_t first = 0;
    auto [ec, n] = co_await sock->async_receive(asio::buffer(&first, 1), tcp::socket::message_peek, use_tuple);
    limit.cancel();
    auto entry = st->waiting.extract(id);
    if (entry.empty()) co_return;  // a newer connection took its place and closed it
    ConnectionSlot slot = std::move(entry.mapped().slot);
    if (ec || n == 0) {
        // Silent, ended or failed: the place is given back before the peer can see the close,
        // so that a peer that saw it may count on the place being free.
        slot.release();
        boost::system::error_code ignored;
        sock->close(ignored);
        co_return;
    }

    if (first == 0x00) {
        slot.release();
        auto r = co_await inbox.async_send(tcp_connection(std::move(*sock), std::move(label)));
        (void)r;  // a closed inbox hands the connection back; dropping it closes it
        co_return;
    }
    // Anything else is the web server's, on a strand of its own so that connections are
    // served side by side.
    const auto own = asio::make_strand(st->runtime);
    boost::system::error_code ec2;
    const auto protocol = sock->local_endpoint(ec2).protocol();
    if (ec2) co_return;
    tcp::socket moved(own);
    moved.assign(protocol, sock->release(ec2), ec2);
    if (ec2) co_return;
    web::ServerContext context{std::move(web), std::move(inbox), web_limits, std::move(blocking)};
    asio::co_spawn(own, web::handle_connection(std::move(moved), std::move(label), std::move(slot), std::move(context)),
                   asio::detached);
}

asio::awaitable<void> serve_lan(std::shared_ptr<ListenerState> st, InboxSender inbox,
                                std::shared_ptr<WebState> web, ListenSettings settings) {
    const auto ex = co_await asio::this_coro::executor;
    for (;;) {
        auto [ec, sock] = co_await st->acceptor.async_accept(ex, use_tuple);
        if (st->stopping) co_return;
        if (ec) {
            if (!st->acceptor.is_open()) co_return;
            asio::steady_timer pause(ex, settings.accept_retry);
            co_await pause.async_wait(use_tuple);
            if (st->stopping) co_return;
            continue;
        }
        boost::system::error_code ignored;
        sock.set_option(tcp::no_delay(true), ignored);
        boost::system::error_code rec;
        const auto remote = sock.remote_endpoint(rec);
        if (rec) continue;  // already gone
        std::string label = ip_text(remote.address());

        if (web) {
            auto slot = st->make_room(*web, label);
            if (!slot) continue;  // every place is past its first byte: closed at once, nothing sent
            const auto id = st->next_id++;
            auto shared = std::make_shared<tcp::socket>(std::move(sock));
            st->waiting.emplace(id, Waiting{shared, label, std::move(*slot)});
            asio::co_spawn(ex,
                           route_connection(st, id, std::move(shared), std::move(label), web, inbox,
                                            settings.first_byte_timeout, settings.web_limits, settings.blocking),
                           asio::detached);
            continue;
        }
        auto r = co_await inbox.async_send(tcp_connection(std::move(sock), std::move(label)));
        if (!r) co_return;  // the engine is gone
    }
}

Result<tcp::acceptor, boost::system::error_code> bind_tcp(const asio::any_io_executor& ex, const tcp::endpoint& at) {
    tcp::acceptor acc(ex);
    boost::system::error_code ec;
    acc.open(at.protocol(), ec);
    if (!ec) acc.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acc.bind(at, ec);
    if (!ec) acc.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return err(ec);
    return acc;
}

// The listeners task: the TCP listener, and beside it the QUIC endpoint when one was bound.
// Once the TCP side ends (stopped, or the engine gone), the endpoint closes a little later.
asio::awaitable<void> run_listeners(std::shared_ptr<ListenerState> st, InboxSender inbox,
                                    std::shared_ptr<WebState> web, ListenSettings settings,
                                    std::optional<link::QuicListener> quic) {
    const auto ex = co_await asio::this_coro::executor;
    std::optional<EndpointCloser> closer;
    if (quic) {
        asio::co_spawn(ex, serve_direct(st->runtime, *quic, inbox), asio::detached);
        closer.emplace(st->runtime, std::move(*quic));
    }
    co_await serve_lan(st, std::move(inbox), std::move(web), std::move(settings));
    if (closer) close_endpoint_later(std::move(*closer), quic_close_delay);
}

}  // namespace

std::shared_ptr<WebState> web_state(bool web, const std::optional<std::filesystem::path>& web_root) {
    if (!web && !web_root) return nullptr;
    auto s = std::make_shared<WebState>();
    s->web_root = web_root;
    s->web = web;
    return s;
}

namespace {

bool take_place(std::atomic<std::uint64_t>& counter) {
    std::uint64_t seen = counter.load();
    while (seen < max_web_connections) {
        if (counter.compare_exchange_weak(seen, seen + 1)) return true;
    }
    return false;
}

}  // namespace

void ConnectionSlot::release() {
    if (by_address_) {
        by_address_->with([&](auto& places) {
            if (auto it = places.find(address_); it != places.end() && --it->second == 0) places.erase(it);
        });
    }
    if (counter_) counter_->fetch_sub(1);
    counter_.reset();
    by_address_.reset();
}

std::optional<ConnectionSlot> take_connection_slot(const WebState& web, const std::string& address) {
    auto places = web.by_address->lock();
    auto& held = (*places)[address];
    if (held >= max_places_per_address || !take_place(*web.active_connections)) {
        if (held == 0) places->erase(address);
        return std::nullopt;
    }
    ++held;
    return ConnectionSlot(web.active_connections, web.by_address, address);
}

std::uint64_t places_held_by(const WebState& web, const std::string& address) {
    auto places = web.by_address->lock();
    const auto it = places->find(address);
    return it == places->end() ? 0 : it->second;
}

std::string system_error_text(const boost::system::error_code& ec) {
    if (ec.category() == boost::system::system_category() || ec.category() == boost::system::generic_category())
        return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
    return ec.message();
}

Result<ListenStatus, ListenError> start(const asio::any_io_executor& executor, ListenSettings settings,
                                        InboxSender inbox) {
    const auto strand = asio::make_strand(executor);
    const auto address = settings.loopback_only ? asio::ip::address(asio::ip::address_v4::loopback())
                                                : asio::ip::address(asio::ip::address_v4::any());
    auto bound = bind_tcp(strand, tcp::endpoint(address, settings.port));
    if (!bound && settings.any_port_fallback) bound = bind_tcp(strand, tcp::endpoint(address, 0));
    if (!bound) return err(ListenError{system_error_text(bound.error())});

    boost::system::error_code ec;
    const auto local = bound->local_endpoint(ec);
    if (ec) return err(ListenError{system_error_text(ec)});

    ListenStatus status;
    status.local_addr = local;
    std::optional<link::QuicListener> quic;
    if (settings.quic) quic = bind_direct_quic(executor, local.port(), settings.loopback_only);
    if (quic) status.quic_port = link::endpoint_port(*quic);
    status.web = web_state(settings.web, settings.web_root);
    status.web_served = settings.web && settings.web_root.has_value();

    auto st = std::make_shared<ListenerState>(std::move(bound).value(), executor);
    status.task = engine::TaskHandle::spawn(
        strand, run_listeners(st, std::move(inbox), status.web, std::move(settings), std::move(quic)),
        [st] { st->stop(); });
    return status;
}

}  // namespace zanur::host::net
