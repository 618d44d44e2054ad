#include "app/rendezvous_plugin.hpp"

#include <cstdio>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "app/connection_handler.hpp"
#include "common/log.hpp"
#include "rendezvous/dev_override.hpp"
#include "rendezvous/rating.hpp"
#include "rendezvous/service.hpp"

namespace zanur::app {

namespace asio = boost::asio;

namespace {

class RunningService final : public RendezvousService {
public:
    RunningService(Runtime& runtime, rendezvous::RendezvousConfig config, settings::StoreHandle store,
                   rendezvous::connect::ConnectionHandler handler)
        : service_(runtime.context().get_executor(), std::move(config), std::move(store), {}, std::move(handler),
                   &runtime.blocking()) {}

    void request_session_code() override { service_.set_temp_code(true); }
    void revoke_session_code() override { service_.set_temp_code(false); }
    void reconnect_now() override { service_.retry_now(); }
    ServiceSnapshot snapshot() const override { return snapshot_of(service_.status()); }
    void shutdown(std::chrono::milliseconds limit) override { service_.stop(limit); }

private:
    rendezvous::RendezvousService service_;
};

asio::awaitable<void> post_rating(rendezvous::ApiClient client, std::string ticket, std::uint8_t rating,
                                  std::string comment) {
    auto result = co_await rendezvous::submit_rating(client, ticket, rating, comment);
    if (result) co_return;
    const std::string line = std::string(log::in_language("[zanur] évaluation non envoyée : ", "[zanur] rating not sent: ")) +
                             rendezvous::rating_error_text(result.error()) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

rendezvous::RendezvousConfig rendezvous_config() {
    auto config = rendezvous::default_config(std::string(rendezvous::agent_version));
    rendezvous::apply_override(config);
    return config;
}

RendezvousStarter rendezvous_starter(rendezvous::RendezvousConfig config) {
    return [config = std::move(config)](Runtime* runtime, settings::StoreHandle store,
                                        std::shared_ptr<ConnectionHandler> handler) -> std::shared_ptr<RendezvousService> {
        if (!runtime) return nullptr;
        auto for_requests = handler ? rendezvous_handler(std::move(handler)) : nullptr;
        return std::make_shared<RunningService>(*runtime, config, std::move(store), std::move(for_requests));
    };
}

ServiceSnapshot snapshot_of(const rendezvous::RendezvousStatus& status) {
    ServiceSnapshot s;
    s.short_id = status.short_id;
    if (status.short_id)
        s.device = ServiceSnapshot::Device::Present;
    else if (status.enroll_error)
        s.device = ServiceSnapshot::Device::Failed;
    if (status.enroll_error) {
        ServiceError e;
        e.text = status.enroll_error->text;
        if (status.enroll_error->status == 429) e.busy_code = 429;
        s.last_error = std::move(e);
    }
    s.note = status.state_text;
    if (status.temp_code) {
        s.temp_code = status.temp_code->code;
        s.temp_code_expiry = status.temp_code->expires_at;
    }
    s.state = status.enrolling ? 1 : 0;
    s.presence = static_cast<std::uint8_t>(status.state);
    return s;
}

rendezvous::ApiClient rating_client(const rendezvous::RendezvousConfig& config) {
    return rendezvous::ApiClient{config.api_base, std::chrono::seconds(10), config.api_tls};
}

void submit_rating_in_background(Runtime& runtime, const rendezvous::ApiClient& client, std::string ticket,
                                 std::uint8_t rating, std::string comment) {
    asio::co_spawn(runtime.context(), post_rating(client, std::move(ticket), rating, std::move(comment)),
                   asio::detached);
}

}  // namespace zanur::app
