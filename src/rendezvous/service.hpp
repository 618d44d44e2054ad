// The rendezvous service's handle: started once per backend, it runs the presence session as one
// task and gives the window its status, the temporary-code switch, an immediate enrolment retry
// and the stop.
#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "common/mpsc.hpp"
#include "common/watch.hpp"
#include "logic/settings/settings_store.hpp"
#include "rendezvous/presence_session.hpp"

namespace zanur::rendezvous {

class RendezvousService {
public:
    // Spawns the presence session on `executor` and returns at once.
    RendezvousService(const boost::asio::any_io_executor& executor, RendezvousConfig config,
                      settings::StoreHandle store, rendezvous_client::PresenceTiming presence_timing = {},
                      connect::ConnectionHandler handler = nullptr, BlockingPool* blocking = nullptr);
    // Without the stop sequence: the session is told to end and is not waited for.
    ~RendezvousService();
    RendezvousService(const RendezvousService&) = delete;
    RendezvousService& operator=(const RendezvousService&) = delete;

    // A copy of the current status, taken under the channel's read lock.
    RendezvousStatus status() const { return status_.get(); }
    // Sends TempCodeOn or TempCodeOff without waiting; dropped once the session has ended.
    void set_temp_code(bool on);
    // Ends the current wait between enrolment attempts; kept for the next wait when none runs.
    void retry_now();
    // Sets the shutdown signal and waits for the session's end, at most `limit`. Blocking: call
    // it from outside the runtime.
    void stop(std::chrono::milliseconds limit = std::chrono::seconds(3));

private:
    struct Channels;
    RendezvousService(const boost::asio::any_io_executor& executor, Channels channels, RendezvousConfig config,
                      settings::StoreHandle store, rendezvous_client::PresenceTiming presence_timing,
                      connect::ConnectionHandler handler, BlockingPool* blocking);

    watch<RendezvousStatus>::Receiver status_;
    watch<std::uint64_t>::Sender retry_;
    std::uint64_t retries_ = 0;
    watch<bool>::Sender shutdown_;
    mpsc<ServiceCommand>::Sender commands_;
    std::shared_future<void> task_;
};

}  // namespace zanur::rendezvous
