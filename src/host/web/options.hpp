// What the local web server is given besides its root: its time limits and where blocking
// file work runs.
#pragma once

#include <chrono>
#include <functional>

namespace zanur::host::web {

struct Limits {
    // The whole header block of a request must arrive within this time, counted from the
    // moment the server starts waiting for it, so that a peer trickling bytes cannot hold a
    // connection place.
    std::chrono::milliseconds header_timeout{15'000};
    // A kept-alive connection with nothing buffered must begin its next request within this
    // time: an idle connection holds a place that a browser's next connection may need.
    std::chrono::milliseconds keep_alive_idle{5'000};
    // Each write to a client must finish within this time (a response, a file chunk, a
    // WebSocket frame): a client that stops reading gives its place up.
    std::chrono::milliseconds write_timeout{15'000};
    // After the upgrade of "/vexo", the client's first bytes must come within this time: until
    // they do, its session is not the engine's, and the connection holds its web place as a
    // request does (one silent to the end is closed, and charged).
    std::chrono::milliseconds first_bytes_timeout{10'000};
    // How long a closing connection reads and drops what the client still sends.
    std::chrono::milliseconds linger{2'000};
};

// Runs a job away from the runtime's threads; empty: the job runs where it is called.
using BlockingRunner = std::function<void(std::function<void()>)>;

}  // namespace zanur::host::web
