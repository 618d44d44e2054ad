// The thread of a display worker (display mode, privacy, virtual display): its request sender
// and its named thread, stopped with the stop message and joined when it is stopped or dropped,
// so that no owner can leave the thread waiting for requests forever.
#pragma once

#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "common/blocking_channel.hpp"
#include "common/thread_name.hpp"
#include "host/workers/requests.hpp"

namespace zanur::host::workers {

template <class Message>
struct WorkerThread {
    typename blocking_channel<Message>::Sender requests;
    std::optional<std::jthread> thread;

    explicit WorkerThread(typename blocking_channel<Message>::Sender r) : requests(std::move(r)) {}
    ~WorkerThread() { stop(); }
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;
    WorkerThread(WorkerThread&&) = default;
    WorkerThread& operator=(WorkerThread&&) = default;

    // A failed send means the worker has already ended.
    void stop() {
        if (!thread || !thread->joinable()) return;
        (void)requests.send(StopWorker{});
        thread->join();
        thread.reset();
    }

    // Runs `body(*state, receiver)` on a thread called `name`; false when the system refuses it.
    template <class State, class Body>
    bool start(const char* name, std::unique_ptr<State> state, typename blocking_channel<Message>::Receiver receiver,
               Body body) {
        try {
            thread.emplace([state = std::move(state), receiver = std::move(receiver), body]() mutable {
                body(*state, std::move(receiver));
            });
            name_thread(*thread, name);
        } catch (const std::system_error&) {
            thread.reset();
            return false;
        }
        return true;
    }
};

}  // namespace zanur::host::workers
