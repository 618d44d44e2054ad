// The host backend's start and stop: identity, engine configuration, engine start, the
// rendezvous service with its connection handler, and the bounded shutdown of all of it.
#include <future>
#include <thread>

#include "app/app.hpp"
#include "app/connection_handler.hpp"
#include "app/identity_seed.hpp"

namespace zanur::app {


namespace {

void start_failed(App& app) {
    app.engine.reset();
    app.service_status = 2;
    app.queue.emplace_back(fx::ServiceStatus{2});
    app.queue.emplace_back(fx::PresenceStatus{2});
}

// Stops the runtime on a thread of its own and waits at most `limit`: a runtime thread stuck
// in blocking work must not keep the front end from closing. Past the limit the stopping
// thread is left to finish alone.
void stop_runtime_within(std::unique_ptr<Runtime> runtime, std::chrono::milliseconds limit) {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    std::thread stopper([runtime = std::move(runtime), done]() mutable {
        runtime->stop();
        runtime.reset();
        done->set_value();
    });
    if (finished.wait_for(limit) == std::future_status::ready)
        stopper.join();
    else
        stopper.detach();
}

}  // namespace

void start_host_backend(App& app) {
    if (app.session_password) host::core::wipe_capacity(*app.session_password);
    app.session_password.reset();
    app.direct_address.reset();
    app.last_direct_addresses.clear();
    app.current_session.reset();
    app.snapshot.reset();
    app.names = {};
    app.last_chat_sender.reset();
    app.chat_writers = {};
    app.request_pending = false;
    app.service_status = 1;

    auto& env = app.environment;
    if (!env.launch_engine || !env.random) return start_failed(app);
    auto identity = load_or_create_identity(*app.store, *env.random);
    if (!identity) return start_failed(app);

    ConfigInputs inputs;
    inputs.identity = std::move(identity);
    inputs.settings = &app.settings;
    inputs.console = app.console;
    inputs.env = env.env ? env.env() : BackendEnv{};
    inputs.local_system = env.checks.is_local_system();
    inputs.observer_address = env.observer_address;
    inputs.power_watch = app.power != nullptr;
    auto launched = env.launch_engine(build_engine_config(inputs));
    if (!launched) return start_failed(app);

    if (env.start_rendezvous) {
        auto handler = std::make_shared<ConnectionHandler>(
            launched->handle.inbox,
            launched->runtime ? launched->runtime->context().get_executor() : boost::asio::any_io_executor{});
        app.rendezvous = env.start_rendezvous(launched->runtime.get(), app.store, std::move(handler));
    }
    // Power announcements go to the engine that now runs.
    if (app.power) power_watch::set_engine_sender(*app.power, launched->handle.commands.downgrade());
    app.engine = std::move(launched->handle);
    app.runtime = std::move(launched->runtime);
}

void stop_host_backend(App& app) {
    auto runtime = std::move(app.runtime);
    auto engine = std::move(app.engine);
    auto rendezvous = std::move(app.rendezvous);
    app.engine.reset();
    const StopLimits limits = app.environment.limits;

    if (engine) {
        if (rendezvous) rendezvous->shutdown(limits.service);
        (void)host::core::send_command(engine->commands, host::core::command::Shutdown{});
        (void)engine->task.wait_for(limits.engine);
        engine.reset();  // releases the command channel and the event receiver
        if (runtime) stop_runtime_within(std::move(runtime), limits.runtime);
    } else if (runtime) {
        stop_runtime_within(std::move(runtime), std::chrono::milliseconds(0));
    }
    rendezvous.reset();
}

}  // namespace zanur::app
