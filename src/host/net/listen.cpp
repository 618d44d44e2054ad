#include "host/net/listen.hpp"

#include <algorithm>
#include <map>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/open_files.hpp"
#include "common/reactor_records.hpp"
#include "host/net/addresses.hpp"
#include "host/net/quic_listen.hpp"
#include "host/net/tcp_transport.hpp"

namespace zanur::host::net {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// A connection waiting for its first byte.
struct Waiting {
    std::shared_ptr<tcp::socket> socket;
};

// Everything the listeners task owns; touched only on its strand.
struct ListenerState {
    ListenerState(tcp::acceptor a, asio::any_io_executor base, std::shared_ptr<WebState> w,
                  std::shared_ptr<AdmissionCounters> places)
        : acceptor(std::move(a)), runtime(std::move(base)), web(std::move(w)), admissions(std::move(places)) {}

    tcp::acceptor acceptor;
    asio::any_io_executor runtime;  // each web connection gets a strand of its own on it
    std::shared_ptr<WebState> web;
    std::shared_ptr<AdmissionCounters> admissions;
    // The connections still waiting for their first byte, by their place in the admission's
    // first-byte table, so that stopping the listener can end them and a newcomer can take the
    // place of one.
    std::map<std::uint64_t, Waiting> waiting;
    bool stopping = false;

    void stop() {
        stopping = true;
        boost::system::error_code ignored;
        acceptor.close(ignored);
        for (auto& [place, w] : waiting) w.socket->close(ignored);
        admissions->with([&](AdmissionPlaces& c) {
            for (const auto& [place, w] : waiting)
                c.table(AdmissionTable::FirstByte).leave(place, AdmissionClock::now(), admission::Ending::blameless);
        });
        waiting.clear();
        counted();
    }

    void counted() {
        if (web) web->waiting = waiting.size();
    }

    // A place to wait for the first byte, as the admission's rule gives it, or none: the
    // connection is then closed at once. A connection whose place is taken over is closed.
    std::optional<std::uint64_t> wait_place(const std::string& label) {
        auto entry = admissions->with([&](AdmissionPlaces& c) {
            const auto now = AdmissionClock::now();
            auto placed = c.table(AdmissionTable::FirstByte).admit(label, now);
            if (!placed) c.table(AdmissionTable::FirstByte).turned_away(label, placed.error(), now);
            return placed;
        });
        if (!entry) return std::nullopt;
        if (entry->gave_way) {
            if (auto it = waiting.find(*entry->gave_way); it != waiting.end()) {
                boost::system::error_code ignored;
                it->second.socket->close(ignored);
                waiting.erase(it);
            }
        }
        return entry->place;
    }

    // The connection's wait is over: true when it still held its place (none took it over).
    // One that stayed silent for the whole wait is charged to its address as a failure; one whose
    // peer left first merely went away, and its address's next connection within the grace takes
    // the place's start over (closing and coming back never buys a new grace).
    bool end_wait(std::uint64_t place, admission::Ending how) {
        const auto it = waiting.find(place);
        if (it == waiting.end()) return false;
        waiting.erase(it);
        counted();
        admissions->with([&](AdmissionPlaces& c) { c.leave(AdmissionTable::FirstByte, place, AdmissionClock::now(), how); });
        return true;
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
                                       std::shared_ptr<tcp::socket> sock, std::string label, InboxSender inbox,
                                       std::chrono::milliseconds first_byte_timeout, WebHandler web_handler) {
    asio::steady_timer limit(sock->get_executor());
    limit.expires_after(first_byte_timeout);
    auto timed_out = std::make_shared<bool>(false);
    limit.async_wait([sock, timed_out](boost::system::error_code ec) {
        if (ec) return;
        *timed_out = true;
        boost::system::error_code ignored;
        sock->cancel(ignored);
    });
    std::uint8_t first = 0;
    auto [ec, n] = co_await sock->async_receive(asio::buffer(&first, 1), tcp::socket::message_peek, use_tuple);
    limit.cancel();
    // The place is given back first, so that a peer that saw its connection close may count on
    // the place being free.
    const bool first_byte = !ec && n > 0;
    const auto how = first_byte   ? admission::Ending::blameless
                     : *timed_out ? admission::Ending::failed
                                  : admission::Ending::went_away;
    if (!st->end_wait(id, how)) co_return;  // a newer connection took its place and closed it
    if (ec || n == 0) {  // silent, ended or failed
        boost::system::error_code ignored;
        sock->close(ignored);
        co_return;
    }

    if (first == 0x00) {
        auto r = co_await inbox.async_send(tcp_connection(std::move(*sock), std::move(label)));
        (void)r;  // a closed inbox hands the connection back; dropping it closes it
        co_return;
    }
    // Anything else is the web handler's, on a strand of its own so that connections are
    // served side by side.
    if (!web_handler) co_return;  // closed, nothing sent
    const auto own = asio::make_strand(st->runtime);
    boost::system::error_code ec2;
    const auto protocol = sock->local_endpoint(ec2).protocol();
    if (ec2) co_return;
    auto moved = std::make_shared<tcp::socket>(own);
    moved->assign(protocol, sock->release(ec2), ec2);
    if (ec2) co_return;
    auto place = take_web_place(*st->web, label, id, moved);
    if (!place) co_return;  // its address holds its share, or every place has proven itself: closed, nothing sent
    web_handler(WebConnection{std::move(moved), std::move(label), std::move(*place), st->web, std::move(inbox)});
}

asio::awaitable<void> serve_lan(std::shared_ptr<ListenerState> st, InboxSender inbox, ListenSettings settings) {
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
        // An address that spent its budget of handshakes is refused before anything is done for it.
        if (source_spent(*st->admissions, label, AdmissionClock::now())) continue;

        if (st->web) {
            const auto id = st->wait_place(label);
            if (!id) continue;  // every place is kept by connections that may: closed at once
            auto shared = std::make_shared<tcp::socket>(std::move(sock));
            st->waiting.emplace(*id, Waiting{shared});
            st->counted();
            asio::co_spawn(ex,
                           route_connection(st, *id, std::move(shared), std::move(label), inbox,
                                            settings.first_byte_timeout, settings.web_handler),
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
asio::awaitable<void> run_listeners(std::shared_ptr<ListenerState> st, InboxSender inbox, ListenSettings settings,
                                    std::optional<link::QuicListener> quic) {
    const auto ex = co_await asio::this_coro::executor;
    std::optional<EndpointCloser> closer;
    if (quic) {
        asio::co_spawn(ex, serve_direct(st->runtime, *quic, inbox, settings.quic_first_bytes_wait), asio::detached);
        closer.emplace(st->runtime, std::move(*quic));
    }
    co_await serve_lan(st, std::move(inbox), std::move(settings));
    if (closer) close_endpoint_later(std::move(*closer), quic_close_delay);
}

}  // namespace

std::shared_ptr<WebState> web_state(bool web, const std::optional<std::filesystem::path>& web_root,
                                    std::shared_ptr<AdmissionCounters> places) {
    if (!web && !web_root) return nullptr;
    auto s = std::make_shared<WebState>();
    s->web_root = web_root;
    s->web = web;
    s->places = places ? std::move(places) : std::make_shared<AdmissionCounters>();
    return s;
}

std::optional<AdmissionGuard> take_web_place(const WebState& web, const std::string& address, std::uint64_t id,
                                             const std::shared_ptr<tcp::socket>& socket) {
    // Closed on its own executor, where its operations run; a connection already gone is left alone.
    auto close = [ex = socket->get_executor(), weak = std::weak_ptr<tcp::socket>(socket)] {
        asio::post(ex, [weak] {
            boost::system::error_code ignored;
            if (auto s = weak.lock()) s->close(ignored);
        });
    };
    const auto now = AdmissionClock::now();
    auto admitted = admit_connection(web.places, AdmissionTable::Web, address, id, now, close);
    if (!admitted) {
        web.places->with([&](AdmissionPlaces& c) { c.table(AdmissionTable::Web).turned_away(address, admitted.error(), now); });
        return std::nullopt;
    }
    if (admitted->displaced && admitted->displaced->give_way) admitted->displaced->give_way();
    return std::move(admitted->guard);
}

std::string system_error_text(const boost::system::error_code& ec) {
    if (ec.category() == boost::system::system_category() || ec.category() == boost::system::generic_category())
        return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
    return ec.message();
}

Result<ListenStatus, ListenError> start(const asio::any_io_executor& executor, ListenSettings settings,
                                        InboxSender inbox) {
    // Every table full at once (waiting for a first byte, the web server's, the sessions' places
    // and their line), and the host's own descriptors besides.
    constexpr std::size_t strangers_sockets = admission::first_byte_places.places + admission::web_places.places +
                                              admission::session_places.places + admission::session_line.capacity;
    allow_open_files(strangers_sockets + 1024);
    reserve_reactor_records(executor, strangers_sockets);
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
    auto admissions = settings.admissions ? settings.admissions : std::make_shared<AdmissionCounters>();
    status.web = web_state(settings.web, settings.web_root, admissions);
    status.web_served = settings.web && settings.web_root.has_value();

    auto st = std::make_shared<ListenerState>(std::move(bound).value(), executor, status.web, std::move(admissions));
    status.task = core::TaskHandle::spawn(
        strand, run_listeners(st, std::move(inbox), std::move(settings), std::move(quic)),
        [st] { st->stop(); });
    return status;
}

}  // namespace zanur::host::net
