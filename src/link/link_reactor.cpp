#include "link/link_reactor.hpp"

#include <algorithm>
#include <memory>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>

#include "common/thread_name.hpp"
#include "link/endpoint_driver.hpp"

namespace zanur::link {

namespace asio = boost::asio;

namespace {

constexpr std::size_t receive_slots = 16;  // datagrams per receive call
constexpr std::size_t receive_buffer = 65536;

// Keeps the context's reactor: made at first use, stopped when the context shuts down.
class ReactorService final : public asio::execution_context::service {
public:
    static asio::execution_context::id id;

    explicit ReactorService(asio::execution_context& context) : asio::execution_context::service(context) {}

    Result<std::shared_ptr<LinkReactor>, std::string> reactor() {
        std::lock_guard g(mutex_);
        if (!reactor_) {
            if (shut_down_) return err(std::string("the runtime is shutting down"));
            auto made = LinkReactor::start();
            if (!made) return err(made.error());
            reactor_ = std::move(made).value();
        }
        return reactor_;
    }

private:
    void shutdown() override {
        std::shared_ptr<LinkReactor> reactor;
        {
            std::lock_guard g(mutex_);
            shut_down_ = true;
            reactor = std::move(reactor_);
        }
        if (reactor) reactor->stop();
    }

    std::mutex mutex_;
    std::shared_ptr<LinkReactor> reactor_;
    bool shut_down_ = false;
};

asio::execution_context::id ReactorService::id;

}  // namespace

Result<std::shared_ptr<LinkReactor>, std::string> LinkReactor::of(const asio::any_io_executor& executor) {
    asio::execution_context& context = asio::query(executor, asio::execution::context);
    return asio::use_service<ReactorService>(context).reactor();
}

Result<std::shared_ptr<LinkReactor>, std::string> LinkReactor::start() {
    auto poller = LinkPoller::make();
    if (!poller) return err(poller.error());
    std::shared_ptr<LinkReactor> reactor(new LinkReactor(std::move(poller).value()));
    // The thread's owner (the service, or a test) stops it before letting the reactor go.
    LinkReactor* raw = reactor.get();
    reactor->thread_ = start_named_thread("zanur-link", [raw] { raw->run(); });
    reactor->thread_id_ = reactor->thread_.get_id();
    return reactor;
}

LinkReactor::LinkReactor(std::unique_ptr<LinkPoller> poller) : poller_(std::move(poller)) {}

LinkReactor::~LinkReactor() { stop(); }

bool LinkReactor::add(std::shared_ptr<EndpointDriver> driver) {
    {
        std::lock_guard g(mutex_);
        if (stopped_) return false;
        added_.push_back(std::move(driver));
    }
    poller_->wake();
    return true;
}

void LinkReactor::stop() {
    {
        std::lock_guard g(mutex_);
        stopped_ = true;
    }
    stop_.store(true);
    poller_->wake();
    if (thread_.joinable() && !on_thread()) thread_.join();
}

void LinkReactor::take_added() {
    std::vector<std::shared_ptr<EndpointDriver>> added;
    {
        std::lock_guard g(mutex_);
        added.swap(added_);
    }
    for (auto& d : added) {
        if (!poller_->add(d->socket_fd(), d.get())) {
            d->finish();  // a socket epoll cannot watch: the endpoint ends at once
            continue;
        }
        drivers_.push_back(std::move(d));
    }
}

void LinkReactor::run() {
    // One set of receive buffers for every driver: turns never overlap. Left uninitialised, so
    // that an idle host does not hold the whole set in memory: a slot's pages come in only once
    // a datagram lands there.
    const auto buffers = std::make_unique_for_overwrite<std::uint8_t[]>(receive_slots * receive_buffer);
    std::vector<ReceiveSlot> slots(receive_slots);
    for (std::size_t i = 0; i < receive_slots; ++i)
        slots[i].buffer = std::span<std::uint8_t>(buffers.get() + i * receive_buffer, receive_buffer);
    while (!stop_.load()) {
        take_added();
        Timestamp next = UINT64_MAX;
        for (std::size_t i = 0; i < drivers_.size();) {
            EndpointDriver& d = *drivers_[i];
            if (d.next_turn() <= now_timestamp()) d.turn(slots);
            if (d.done()) {
                poller_->remove(d.socket_fd());
                d.finish();
                drivers_.erase(drivers_.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            if (d.write_watch_changed()) poller_->want_writable(d.socket_fd(), &d, d.watching_writes());
            next = std::min(next, d.next_turn());
            ++i;
        }
        for (const LinkPoller::Ready& r : poller_->wait(next))
            static_cast<EndpointDriver*>(r.tag)->note_ready(r.readable, r.writable);
    }
    take_added();
    for (auto& d : drivers_) {
        poller_->remove(d->socket_fd());
        d->stop_now(slots);
    }
    drivers_.clear();
}

}  // namespace zanur::link
