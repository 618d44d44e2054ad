// LinkReactor: the one thread ("zanur-link") that runs the QUIC endpoints of an io_context.
// Each endpoint's driver takes its turns there: it reads its socket, feeds its connections,
// hands what they received to their readers (the link's sinks) and writes what they send, so
// a datagram and its answer cross no other thread. The endpoints of a process share it, and a
// datagram between two of them (on loopback) is read in the same pass that sent it. The
// io_context owns it (an Asio service): it starts with the first endpoint and stops with the
// context, before the context's own services.
//
//   auto reactor = LinkReactor::of(executor);     // the same one for every endpoint of the context
//   (*reactor)->add(driver);                      // the driver's turns now run on the thread
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "common/result.hpp"
#include "link/link_poller.hpp"

namespace zanur::link {

class EndpointDriver;

class LinkReactor {
public:
    // The reactor of the io_context under `executor`, started at first use; the error text
    // says why it cannot start (or that the context is shutting down).
    static Result<std::shared_ptr<LinkReactor>, std::string> of(const boost::asio::any_io_executor& executor);
    // A reactor of its own, for tests.
    static Result<std::shared_ptr<LinkReactor>, std::string> start();
    ~LinkReactor();
    LinkReactor(const LinkReactor&) = delete;
    LinkReactor& operator=(const LinkReactor&) = delete;

    // Takes the driver into the thread's turns; false once the reactor has stopped.
    bool add(std::shared_ptr<EndpointDriver> driver);
    // From any thread: some driver wants a turn.
    void wake() { poller_->wake(); }
    bool on_thread() const { return std::this_thread::get_id() == thread_id_; }
    // Ends the thread; the drivers still in it close their connections (code 0) and finish.
    // Idempotent; not from the thread.
    void stop();

private:
    explicit LinkReactor(std::unique_ptr<LinkPoller> poller);
    void run();
    void take_added();

    std::unique_ptr<LinkPoller> poller_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<EndpointDriver>> added_;  // guarded by mutex_
    bool stopped_ = false;                                // guarded by mutex_
    std::atomic<bool> stop_{false};
    std::vector<std::shared_ptr<EndpointDriver>> drivers_;  // the thread only
    std::jthread thread_;
    std::thread::id thread_id_;
};

}  // namespace zanur::link
