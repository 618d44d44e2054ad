#include "rendezvous/service.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

namespace zanur::rendezvous {

namespace asio = boost::asio;

struct RendezvousService::Channels {
    std::pair<watch<RendezvousStatus>::Sender, watch<RendezvousStatus>::Receiver> status =
        watch<RendezvousStatus>::channel(RendezvousStatus{});
    std::pair<watch<std::uint64_t>::Sender, watch<std::uint64_t>::Receiver> retry = watch<std::uint64_t>::channel(0);
    std::pair<watch<bool>::Sender, watch<bool>::Receiver> shutdown = watch<bool>::channel(false);
    std::pair<mpsc<ServiceCommand>::Sender, mpsc<ServiceCommand>::Receiver> commands = mpsc<ServiceCommand>::unbounded();
};

RendezvousService::RendezvousService(const asio::any_io_executor& executor, RendezvousConfig config,
                                     settings::StoreHandle store, rendezvous_client::PresenceTiming presence_timing,
                                     connect::ConnectionHandler handler, BlockingPool* blocking)
    : RendezvousService(executor, Channels{}, std::move(config), std::move(store), presence_timing, std::move(handler),
                        blocking) {}

RendezvousService::RendezvousService(const asio::any_io_executor& executor, Channels c, RendezvousConfig config,
                                     settings::StoreHandle store, rendezvous_client::PresenceTiming presence_timing,
                                     connect::ConnectionHandler handler, BlockingPool* blocking)
    : status_(std::move(c.status.second)),
      retry_(std::move(c.retry.first)),
      shutdown_(std::move(c.shutdown.first)),
      commands_(std::move(c.commands.first)) {
    SessionInputs inputs{std::move(config),
                         std::move(store),
                         std::make_shared<watch<RendezvousStatus>::Sender>(std::move(c.status.first)),
                         std::move(c.commands.second),
                         std::move(c.shutdown.second),
                         std::move(c.retry.second),
                         presence_timing,
                         executor,
                         std::move(handler),
                         blocking};
    auto done = std::make_shared<std::promise<void>>();
    task_ = done->get_future().share();
    asio::co_spawn(asio::make_strand(executor), presence_loop(std::move(inputs)),
                   [done](std::exception_ptr) { done->set_value(); });
}

RendezvousService::~RendezvousService() { shutdown_.send(true); }

void RendezvousService::set_temp_code(bool on) {
    (void)commands_.try_send(on ? ServiceCommand::TempCodeOn : ServiceCommand::TempCodeOff);
}

void RendezvousService::retry_now() { retry_.send(++retries_); }

void RendezvousService::stop(std::chrono::milliseconds limit) {
    shutdown_.send(true);
    if (task_.valid()) (void)task_.wait_for(limit);
}

}  // namespace zanur::rendezvous
